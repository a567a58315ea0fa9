#include "TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "TextCodec.h"
#include "Wnd.h"

namespace TestSupport {

std::string& RootStorage() {
    static std::string root;
    return root;
}

const std::string& TempRoot() { return RootStorage(); }

std::string MakeTempDir(const std::string& hint) {
    static std::atomic<int> n{0};
    std::string dir = TempRoot() + "/" + hint + std::to_string(++n);
    std::string cmd = "mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("mkdir failed");
    return dir + "/";
}

CStringW Wide(const std::string& s) { return CStringW(TextCodec::DecodeUtf8OrCp1252(s)); }

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool HaveDisplay() { return PlatformHasDisplay(); }

std::string SourceDir() { return TRELVANIX_SOURCE_DIR; }

} // namespace TestSupport
