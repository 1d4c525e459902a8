#include "bridge/ReadingSource.h"

#include <mutex>

namespace kelvane {

namespace {

struct Installed {
    std::mutex lock;
    std::vector<std::shared_ptr<ReadingSource>> sources;
};

Installed& installedSources() {
    static Installed installed;
    return installed;
}

}  // namespace

void ReadingSources::install(std::vector<std::shared_ptr<ReadingSource>> sources) {
    auto& i = installedSources();
    std::vector<std::shared_ptr<ReadingSource>> old;
    {
        std::lock_guard guard(i.lock);
        old.swap(i.sources);
        i.sources = std::move(sources);
    }
    // `old` is released outside the lock: a source may end a library session.
}

std::vector<std::shared_ptr<ReadingSource>> ReadingSources::installed() {
    auto& i = installedSources();
    std::lock_guard guard(i.lock);
    return i.sources;
}

}  // namespace kelvane
