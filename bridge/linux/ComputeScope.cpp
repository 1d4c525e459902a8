// SPDX-License-Identifier: GPL-3.0-or-later
#include "ComputeScope.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "SysfsFile.h"

namespace kelvane {

namespace {

constexpr std::size_t maxConfigBytes = 1 << 20;

struct Token {
    std::string_view text;  // a string's text between its quotes, escapes kept
    bool word = false;      // a name or a quoted string, as opposed to an operator
    bool escaped = false;   // a string holding a backslash
};

// Calls statement(tokens) for each statement of the configuration, as libsensors' lexer
// splits it: `#` starts a comment, a line ends a statement unless a backslash continues it,
// strings are quoted with backslash escapes. False when the text is not what libsensors
// would have read.
template <class Statement>
bool forEachStatement(std::string_view text, Statement statement) {
    std::vector<Token> tokens;
    const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n') {
            if (!tokens.empty()) statement(tokens);
            tokens.clear();
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
            i += 2;
        } else if (c == '"') {
            const auto start = ++i;
            bool escaped = false;
            for (;; ++i) {
                if (i >= text.size() || text[i] == '\n') return false;
                if (text[i] == '"') break;
                if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
                    escaped = true;
                    ++i;
                }
            }
            tokens.push_back({text.substr(start, i - start), true, escaped});
            ++i;
        } else if (isWordChar(c)) {
            const auto start = i;
            while (i < text.size() && isWordChar(text[i])) ++i;
            tokens.push_back({text.substr(start, i - start), true});
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else {
            tokens.push_back({text.substr(i, 1), false});
            ++i;
        }
    }
    if (!tokens.empty()) statement(tokens);
    return true;
}

std::optional<std::string> readConfig(const std::string& path) {
    // Not through a C++ file stream, which would build the C++ locale for this one read.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > maxConfigBytes)
        return std::nullopt;
    const auto size = static_cast<std::size_t>(st.st_size);
    auto text = readSysfsBytes(path, size + 1);
    if (!text || text->size() > size) return std::nullopt;  // grown since: not the file libsensors read
    return text;
}

}  // namespace

ComputeScope ComputeScope::everything() {
    ComputeScope scope;
    scope.everything_ = true;
    return scope;
}

ComputeScope ComputeScope::ofTexts(const std::vector<std::string>& texts) {
    ComputeScope scope;
    for (const auto& text : texts) {
        // A file's statements before its first chip statement belong to no chip (libsensors
        // refuses a compute there); the last chip of an earlier file does not carry over.
        std::optional<std::size_t> block;
        bool unsure = false;
        const bool read = forEachStatement(text, [&](const std::vector<Token>& statement) {
            if (!statement.front().word) return;
            // Keywords count only at the start of a statement, as in libsensors.
            const auto keyword = statement.front().text;
            if (keyword == "chip") {
                Block& b = scope.blocks_.emplace_back();
                for (std::size_t t = 1; t < statement.size(); ++t) {
                    const auto& pattern = statement[t];
                    // Anything but a plain pattern: any chip, to be safe.
                    b.prefixes.emplace_back(pattern.word && !pattern.escaped
                                                ? pattern.text.substr(0, pattern.text.find('-'))
                                                : std::string_view("*"));
                }
                block = scope.blocks_.size() - 1;
            } else if (keyword == "compute") {
                if (!block || statement.size() < 2 || !statement[1].word || statement[1].escaped) unsure = true;
                else scope.blocks_[*block].features.emplace(statement[1].text);
            }
        });
        if (!read || unsure) return everything();
    }
    return scope;
}

ComputeScope ComputeScope::ofFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) {
        auto text = readConfig(path);
        if (!text) return everything();
        texts.push_back(std::move(*text));
    }
    return ofTexts(texts);
}

std::vector<std::string> ComputeScope::systemFiles(const std::string& etc) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    for (const char* name : {"sensors3.conf", "sensors.conf"}) {
        const auto path = etc + "/" + name;
        if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
            files.push_back(path);
            break;
        }
    }
    const auto dir = etc + "/sensors.d";
    if (fs::symlink_status(dir, ec).type() == fs::file_type::not_found) return files;
    fs::directory_iterator it(dir, ec), end;
    // A folder that cannot be listed is passed on as it is: reading it fails, which is safe.
    if (ec) {
        files.push_back(dir);
        return files;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            files.push_back(dir);
            break;
        }
        const auto name = it->path().filename().string();
        // libsensors skips hidden names and anything that is not a regular file.
        if (name.starts_with(".") || !fs::is_regular_file(it->path(), ec)) continue;
        files.push_back(it->path().string());
    }
    return files;
}

bool ComputeScope::mayCompute(std::string_view chipPrefix, std::string_view feature) const {
    if (everything_) return true;
    for (const auto& block : blocks_) {
        if (!block.features.contains(feature)) continue;
        for (const auto& p : block.prefixes)
            if (p == "*" || p == chipPrefix ||
                (chipPrefix.starts_with(p) && chipPrefix.substr(p.size()).starts_with('-')))
                return true;
    }
    return false;
}

}  // namespace kelvane
