// CXmlDocument: loading from and saving to files.
#include "foundation/XmlDocument.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths/Paths.h"

namespace {

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// Opens a program path text; on failure `result` says why.
FILE* OpenFile(const std::string& path, const char* mode, std::string& result) {
    auto native = zeva::platform::NativePath(path);
    if (!native) {
        // The path was refused before fopen ran, so errno says nothing about it and the reason is
        // set by hand.
        result = ErrnoText(EACCES);
        return nullptr;
    }
    FILE* f = std::fopen(native->c_str(), mode);
    if (!f)
        result = ErrnoText(errno);
    return f;
}

}  // namespace

bool CXmlDocument::Load(const std::string& path) {
    FILE* f = OpenFile(path, "rb", m_result);
    if (!f)
        return false;
    std::string bytes;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, got);
    const bool failed = std::ferror(f);
    // Taken before fclose, which may overwrite errno.
    const int err = errno;
    std::fclose(f);
    // The bytes go into m_doc only after a complete read, so a file that can't be opened or read
    // leaves the previous document and its element records as they were.
    if (failed) {
        m_result = ErrnoText(err);
        return false;
    }
    m_doc = std::move(bytes);
    m_result = std::to_string(m_doc.size()) + " bytes";
    return Parse();
}

bool CXmlDocument::Save(const std::string& path) {
    FILE* f = OpenFile(path, "wb", m_result);
    if (!f)
        return false;
    bool ok = m_doc.empty() || std::fwrite(m_doc.data(), 1, m_doc.size(), f) == m_doc.size();
    int err = errno;
    // Buffered bytes may reach the disk only on closing, so a failure here also fails the save. If
    // the write failed first, its errno is the one reported.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    m_result = ok ? std::to_string(m_doc.size()) + " bytes" : ErrnoText(err);
    return ok;
}
