// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <unordered_map>

#include "bridge/KeyTableSMCService.h"
#include "bridge/replay/Dump.h"

namespace kelvane {

namespace {

// Answers as a real user client does: a dead connection is a dead Mach port,
// and the table never changes, so calls run side by side.
constexpr KeyTableSMCService::Replies kReplayReplies{.notOpen = kMachSendInvalidDest,
                                                     .badSelector = kIOReturnBadArgument,
                                                     .badCommand = kSMCResultBadCommand,
                                                     .echoRequest = false,
                                                     .lockWholeCall = false,
                                                     .firstHandle = 0x1001};

// Both indexes hold positions in keys_, not copies of the keys, so they stay right only while
// keys_ keeps its order and size. The constructor therefore makes its one possible append before
// it builds either index, and no method changes the vector afterwards.
class ReplayedSMC final : public KeyTableSMCService {
public:
    explicit ReplayedSMC(const SMCDump& dump)
        : KeyTableSMCService(kReplayReplies), keys_(dump.keys), architecture_(dump.architecture) {
        std::size_t listed = 0;
        for (const auto& k : keys_) listed += k.hidden ? 0 : 1;
        if (std::none_of(keys_.begin(), keys_.end(), [](const DumpKey& k) { return k.key == "#KEY"; })) {
            // No count in the file: the SMC counts what it lists, and #KEY itself is not listed.
            DumpKey count;
            count.key = "#KEY";
            count.type = smcCode("ui32");
            count.size = 4;
            count.attributes = 0x80;
            // The count is stored with its high byte first: 300 listed keys give 00 00 01 2C.
            // writeDump tests for this same type, size, attribute byte and byte order to decide
            // whether an unlisted count can be left out of a dump, so the two places must change
            // together.
            const auto n = static_cast<std::uint32_t>(listed);
            count.bytes = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
            // Hidden keeps the made key out of listed_, so the number it reports still equals
            // listedKeyCount(), while findKey can reach it through byCode_.
            count.hidden = true;
            keys_.push_back(std::move(count));
        }
        byCode_.reserve(keys_.size());
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            // When two entries have the same code, emplace keeps the first. A later one that is
            // not hidden still takes a place in listed_, but a lookup by its code gives the first
            // entry's record.
            byCode_.emplace(smcCode(keys_[i].key), i);
            if (!keys_[i].hidden) listed_.push_back(i);
        }
    }

    std::optional<SMCArchitecture> architecture() const override { return architecture_; }

protected:
    std::size_t listedKeyCount() override { return listed_.size(); }
    // The index counts listed keys only and must be below listedKeyCount(). If keys_[0] is hidden
    // and keys_[1] is not, index 0 gives the code of keys_[1].
    std::uint32_t listedKeyCode(std::size_t index) override { return smcCode(keys_[listed_[index]].key); }

    std::optional<KeyInfo> findKey(std::uint32_t code) override {
        const auto it = byCode_.find(code);
        if (it == byCode_.end()) return std::nullopt;
        const DumpKey& k = keys_[it->second];
        // The position goes along as the last field, so that readKey can reach the bytes without a
        // second lookup.
        return KeyInfo{k.size, k.type, k.attributes, k.readable, it->second};
    }

    // Needs a KeyInfo that came from findKey on this same object, since the slot is used directly
    // as an index. Copies no more than 32 bytes; with 2 stored bytes only out[0] and out[1] are
    // written and the rest of the buffer keeps what it held.
    std::uint8_t readKey(const KeyInfo& info, std::uint8_t (&out)[32]) override {
        const auto& bytes = keys_[info.slot].bytes;
        std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 32), out);
        return 0;
    }

private:
    std::vector<DumpKey> keys_;
    std::unordered_map<std::uint32_t, std::size_t> byCode_;
    std::vector<std::size_t> listed_;
    std::optional<SMCArchitecture> architecture_;
};

// Shares ownership of the entries, so an iterator stays usable after its registry is gone. Each
// iterator has its own position, and once at the end it keeps returning an empty optional.
class ReplayedRegistryIterator final : public RegistryIterator {
public:
    explicit ReplayedRegistryIterator(std::shared_ptr<const std::vector<RegistryEntry>> entries)
        : entries_(std::move(entries)) {}
    std::optional<RegistryEntry> next() override {
        if (position_ >= entries_->size()) return std::nullopt;
        return (*entries_)[position_++];
    }

private:
    std::shared_ptr<const std::vector<RegistryEntry>> entries_;
    std::size_t position_ = 0;
};

class ReplayedRegistry final : public Registry {
public:
    explicit ReplayedRegistry(std::vector<RegistryEntry> entries)
        : entries_(std::make_shared<const std::vector<RegistryEntry>>(std::move(entries))) {}
    std::unique_ptr<RegistryIterator> createIterator() override {
        return std::make_unique<ReplayedRegistryIterator>(entries_);
    }

private:
    std::shared_ptr<const std::vector<RegistryEntry>> entries_;
};

}  // namespace

std::shared_ptr<SMCService> makeReplayedService(const SMCDump& dump) { return std::make_shared<ReplayedSMC>(dump); }

// The entries are copied out of the dump, so the caller may change or destroy the dump afterwards.
std::shared_ptr<Registry> makeReplayedRegistry(const SMCDump& dump) {
    return std::make_shared<ReplayedRegistry>(dump.registry);
}

}  // namespace kelvane
