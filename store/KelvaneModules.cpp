// SPDX-License-Identifier: GPL-3.0-or-later
#include "KelvaneModules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <sys/stat.h>

#ifndef KELVANE_MODULE_RELATIVE_DIR
#define KELVANE_MODULE_RELATIVE_DIR "../lib/kelvane"
#endif

namespace kelvane {

namespace {

std::string programFolder() {
    std::array<char, PATH_MAX> path{};
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        return {};
    }
    std::string folder(path.data(), static_cast<std::size_t>(length));
    const auto slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

bool isFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void* openKelvaneModule(const std::string& fileName, std::string& error) {
    const std::string folder = programFolder();
    if (folder.empty()) {
        error = "cannot find where kelvane is installed";
        return nullptr;
    }
    error.clear();
    for (const std::string& candidate :
         {folder + "/" KELVANE_MODULE_RELATIVE_DIR "/" + fileName, folder + "/" + fileName}) {
        if (!isFile(candidate)) {
            continue;
        }
        if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return module;
        }
        const char* reason = ::dlerror();
        error = reason ? reason : candidate + ": cannot be opened";
        return nullptr;
    }
    error = fileName + " is not installed in " + folder + "/" KELVANE_MODULE_RELATIVE_DIR;
    return nullptr;
}

void* kelvaneModuleSymbol(void* module, const char* name) { return module ? ::dlsym(module, name) : nullptr; }

}  // namespace kelvane
