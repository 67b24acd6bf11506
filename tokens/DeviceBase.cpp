#include "tokens/DeviceBase.h"

#include <dlfcn.h>

#include <cctype>
#include <cstring>
#include <system_error>

#include "platform/paths/Paths.h"

namespace zp = zeva::platform;

CDeviceBase::~CDeviceBase() {
    FreeModule();
}

bool CDeviceBase::GetDeviceSn(std::string& serial) {
    serial.clear();
    return true;
}

bool CDeviceBase::GetHTDeviceType(std::string& product) {
    product.clear();
    return true;
}

std::string CDeviceBase::LibraryPath(const std::string& library) {
    if (library.empty())
        return {};
    if (library[0] == '/')
        return library;
    if (library.size() >= 2 && std::isalpha(static_cast<unsigned char>(library[0])) && library[1] == ':') {
        auto path = zp::NativePath(library);
        return path ? path->string() : std::string();
    }
    if (library.find_first_of("/\\") != std::string::npos) {
        auto path = zp::ResolveUnder(zp::ProgramFolder(), library);
        return path ? path->string() : std::string();
    }
    auto local = zp::ResolveUnder(zp::ProgramFolder(), library);
    std::error_code ec;
    if (local && std::filesystem::is_regular_file(*local, ec))
        return local->string();
    return library;  // the system's search, which has no current folder in it
}

std::vector<std::string> CDeviceBase::SplitNameList(const char* buffer, size_t size) {
    std::vector<std::string> names;
    if (!buffer)
        return names;
    size_t pos = 0;
    while (pos < size) {
        const char* start = buffer + pos;
        const void* end = std::memchr(start, 0, size - pos);
        if (!end)
            break;  // unterminated
        size_t len = static_cast<const char*>(end) - start;
        if (len == 0)
            break;  // the empty name ends the list
        names.emplace_back(start, len);
        pos += len + 1;
    }
    return names;
}

bool CDeviceBase::OpenModule(const std::string& library) {
    FreeModule();
    std::string path = LibraryPath(library);
    if (path.empty())
        return false;
    // Once loaded, a token library stays loaded for the rest of the process (RTLD_NODELETE): the
    // UI thread and the key watcher each open and free devices, and a library unmapped by one
    // while the other maps it again would have its code, statics and locks come and go under
    // threads that still hold pointers into it. Staying loaded also keeps the maker's own
    // process-wide state, as it expects, from the first open to the end.
    m_hModule = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return m_hModule != nullptr;
}

void* CDeviceBase::Symbol(const char* name) const {
    return m_hModule ? dlsym(m_hModule, name) : nullptr;
}

void CDeviceBase::FreeModule() {
    if (m_hModule)
        dlclose(m_hModule);
    m_hModule = nullptr;
    m_bLoaded = false;
}
