// The texts the diagnosis shows. Each has a key of the settings' "STRING" section that replaces it
// whole when set; a few are built in only (no key).
#pragma once

#include <string>

class CAppSettings;

struct LabelText {
    const char* key;  // nullptr: built in only
    const char* builtIn;
};

// The configured text of the key, or the built-in one when the key is absent or empty (also when
// there are no settings at all).
std::string Label(const CAppSettings* settings, const LabelText& text);

// The expiry warning with the days put in place of its first "%d"; the rest of the text is taken
// as it stands (a configured text is never used as a format).
std::string FillDays(const std::string& text, int days);

namespace diagnose_text {

// Header and section titles of the page.
inline constexpr LabelText kHeader{"STRING_YJJCGN", "一键检查功能：检查您的客户端数字证书使用环境是否正常！"};
inline constexpr LabelText kSystemTitle{"STRING_XTQK", "系统情况："};
inline constexpr LabelText kDriverTitle{"STRING_QDQK", "驱动情况："};
inline constexpr LabelText kCertTitle{"STRING_ZSQK", "证书情况："};
inline constexpr const char* kRepairLink = "点击修复";
inline constexpr const char* kNoItems = "您目前没有可检测项，请重新安装以后再次尝试！";

// Progress texts of the full check, in report order.
inline constexpr LabelText kSystemStart{"STRING_XTJCJXZ_JCXTJBQK", "系统检测进行中：检测系统基本情况..."};
inline constexpr LabelText kOsProgress{"STRING_XTJCJXZ_JCCZXTBB", "系统检测进行中：检测操作系统版本..."};
inline constexpr LabelText kIeProgress{"STRING_XTJCJXZ_JCIELLQBB", "系统检测进行中：检测IE浏览器版本..."};
inline constexpr LabelText kTimeProgress{"STRING_XTJCJXZ_JCXTSJ", "系统检测进行中：检测系统时间..."};
inline constexpr LabelText kActiveXProgress{"STRING_XTJCJXZ_JCAKJQX",
                                            "系统检测进行中：检测ActiveX控件权限设置..."};
inline constexpr LabelText kRootProgress{"STRING_XTJCJXZ_JCGZSAZQK", "系统检测进行中：检测根证书安装情况..."};
inline constexpr LabelText kSystemEnd{"STRING_XTJCJXZ_JCXTJBQKWC", "系统检测进行中：检测系统基本情况完成"};
inline constexpr LabelText kDriverStart{"STRING_XTJCJXZ_KSJCUKQDQK",
                                        "系统检测进行中：开始检测USB KEY 驱动安装情况..."};
inline constexpr LabelText kHT20485Progress{"STRING_XTJCJXZ_JCHT20485",
                                            "系统检测进行中：检测海泰20485USBKEY驱动..."};
inline constexpr LabelText kHaiTaiProgress{nullptr, "系统检测进行中：检测海泰USBKEY驱动..."};
inline constexpr LabelText kHuaHongProgress{"STRING_XTJCJXZ_JCHH", "系统检测进行中：检测华虹USBKEY驱动..."};
inline constexpr LabelText kDriverEnd{"STRING_XTJCJXZ_JCUKQDQKWC",
                                      "系统检测进行中：检测USB KEY 驱动安装情况完成"};
inline constexpr LabelText kCertStart{"STRING_XTJCJXZ_JCZSQK", "系统检测进行中：检测证书情况..."};
inline constexpr LabelText kControlProgress{"STRING_XTJCJXZ_JCZSKJ", "系统检测进行中：检测证书控件..."};
inline constexpr LabelText kUKeyProgress{"STRING_XTJCJXZ_JCUKQK", "系统检测进行中：检测UKEY情况..."};
inline constexpr LabelText kCertEnd{"STRING_XTJCJXZ_XTJCWC", "系统检测完成！"};

// Information lines: the prefix, then the value and "</i>".
inline constexpr LabelText kOsLine{"STRING_TB_CZXT", "<i tick.png>   操作系统："};
inline constexpr LabelText kIeLine{"STRING_TB_IEBB", "<i tick.png>   IE  版本："};
inline constexpr LabelText kTimeLine{"STRING_TB_XTSJ", "<i tick.png>   系统时间："};

// Result lines of the verdict items: normal, repair failed, abnormal.
inline constexpr LabelText kActiveXNormal{"STRING_TB_AQX", "<i tick.png>   IE ActiveX 控件权限正常！</i>"};
inline constexpr LabelText kActiveXRepairFailed{
    "STRING_TB_ACTIVXXFYC", "<i fork.png>  IE ActiveX：修复失败，请以管理员权限运行尝试！</i>"};
inline constexpr LabelText kActiveXAbnormal{
    "STRING_TB_ACTIVXYC", "<i fork.png>   IE ActiveX 控件权限：IE ActiveX 控件权限异常！</i>"};
inline constexpr LabelText kRootNormal{"STRING_TB_GZQK_GZSZC", "<i tick.png>   根证情况：根证书正常！</i>"};
inline constexpr LabelText kRootRepairFailed{
    "STRING_TB_GZQK_GZSXFSB", "<i fork.png>   根证情况：根证书修复失败，请以管理员权限运行，再次尝试！</i>"};
inline constexpr LabelText kRootAbnormal{"STRING_TB_GZQK_GZSYC", "<i fork.png>   根证情况：根证书异常！</i>"};
inline constexpr LabelText kHaiTaiNormal{nullptr, "<i tick.png>   海泰驱动：UKey驱动正常！</i>"};
inline constexpr LabelText kHaiTaiRepairFailed{
    nullptr, "<i fork.png>   海泰驱动：UKey驱动修复失败，请以管理员权限运行，再次尝试！</i>"};
inline constexpr LabelText kHaiTaiAbnormal{nullptr, "<i fork.png>   海泰驱动：UKey驱动异常！</i>"};
inline constexpr LabelText kHT20485Normal{"STRING_TB_HT20485QDZC",
                                          "<i tick.png>   海泰20485驱动：UKey驱动正常！</i>"};
inline constexpr LabelText kHT20485RepairFailed{
    nullptr, "<i fork.png>   海泰20485驱动：UKey驱动修复失败，请以管理员权限运行，再次尝试！</i>"};
inline constexpr LabelText kHT20485Abnormal{"STRING_TB_HT20485QDYC",
                                            "<i fork.png>   海泰20485驱动：UKey驱动异常！</i>"};
inline constexpr LabelText kHuaHongNormal{"STRING_TB_HHQDZC", "<i tick.png>   华虹驱动：UKey驱动正常！</i>"};
inline constexpr LabelText kHuaHongRepairFailed{
    "STRING_TB_HHQDXFSB", "<i fork.png>   华虹驱动：UKey驱动修复失败，请以管理员权限运行，再次尝试！</i>"};
inline constexpr LabelText kHuaHongAbnormal{"STRING_TB_HHQDYC",
                                            "<i fork.png>   华虹驱动：UKey驱动异常！</i>"};
inline constexpr LabelText kControlNormal{"STRING_TB_ZSKJ_ZSKJZC",
                                          "<i tick.png>   证书控件：证书控件正常！</i>"};
inline constexpr LabelText kControlRepairFailed{
    nullptr, "<i fork.png>   证书控件： 证书控件修复失败，请以管理员权限运行，再次尝试！</i>"};
inline constexpr LabelText kControlAbnormal{"STRING_TB_ZSKJ_ZSKJYC",
                                            "<i fork.png>   证书控件：证书控件异常，请修复！</i>"};

// Lines of the token's certificate.
inline constexpr LabelText kCertExpiring{
    "STRING_TB_ZSZT_JJGQ", "<i warn.png>   证书状态：您的电脑上证书有效期还剩%d天，请及时更新证书！</i>"};
inline constexpr LabelText kCertExpired{
    "STRING_TB_ZSZT_YJGQ", "<i fork.png>   证书状态：您的电脑上证书已经过期，请更新证书后使用！</i>"};
inline constexpr LabelText kCertNormal{"STRING_TB_ZSZT_ZC",
                                       "<i tick.png>   证书状态：您的电脑上证书正常！</i>"};
inline constexpr LabelText kCertMissing{"STRING_TB_ZSZT_MYZS",
                                        "<i warn.png>   证书状态：您的电脑上没有证书！请插入UKey证书！</i>"};

}  // namespace diagnose_text
