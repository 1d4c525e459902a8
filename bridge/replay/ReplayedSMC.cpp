#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "bridge/replay/Dump.h"

namespace kelvane {

namespace {

// What a user client answers for a dead connection or a selector it does not have.
constexpr KernReturn kMachSendInvalidDest = 0x10000003;
constexpr KernReturn kIOReturnBadArgument = static_cast<KernReturn>(0xE00002C2u);

// The SMC's own result bytes.
constexpr std::uint8_t kResultBadCommand = 0x82;
constexpr std::uint8_t kResultKeyNotFound = 0x84;
constexpr std::uint8_t kResultNotReadable = 0x85;
constexpr std::uint8_t kResultSizeMismatch = 0x87;
constexpr std::uint8_t kResultIndexRange = 0xB8;

std::uint32_t codeOf(std::string_view four) {
    std::uint32_t code = 0;
    for (char c : four) code = (code << 8) | static_cast<unsigned char>(c);
    return code;
}

class ReplayedSMC final : public SMCService {
public:
    explicit ReplayedSMC(const SMCDump& dump) : keys_(dump.keys) {
        std::size_t listed = 0;
        for (const auto& k : keys_) listed += k.hidden ? 0 : 1;
        if (std::none_of(keys_.begin(), keys_.end(), [](const DumpKey& k) { return k.key == "#KEY"; })) {
            // No count in the file: the SMC counts what it lists, and #KEY itself is not listed.
            DumpKey count;
            count.key = "#KEY";
            count.type = codeOf("ui32");
            count.size = 4;
            count.attributes = 0x80;
            const auto n = static_cast<std::uint32_t>(listed);
            count.bytes = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
            count.hidden = true;
            keys_.push_back(std::move(count));
        }
        byCode_.reserve(keys_.size());
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            byCode_.emplace(codeOf(keys_[i].key), i);
            if (!keys_[i].hidden) listed_.push_back(i);
        }
    }

    OpenResult open() override {
        std::lock_guard guard(mutex_);
        if (++nextHandle_ == 0) ++nextHandle_;
        open_.insert(nextHandle_);
        return {kSMCSuccess, nextHandle_};
    }

    void close(std::uint32_t handle) override {
        std::lock_guard guard(mutex_);
        open_.erase(handle);
    }

    KernReturn call(std::uint32_t handle, std::uint32_t selector, const SMCCallRecord& input,
                    SMCCallRecord& output) override {
        {
            std::lock_guard guard(mutex_);
            if (!open_.contains(handle)) return kMachSendInvalidDest;
        }
        if (selector != kSMCUserClientSelector) return kIOReturnBadArgument;
        const SMCCallRecord request = input;
        output = SMCCallRecord{};
        output.key = request.key;
        switch (request.command) {
        case kSMCCommandReadKeyInfo:
            if (const DumpKey* k = find(request.key)) {
                output.dataSize = k->size;
                output.dataType = k->type;
                output.dataAttributes = k->attributes;
            } else {
                output.result = kResultKeyNotFound;
            }
            break;
        case kSMCCommandReadBytes:
            if (const DumpKey* k = find(request.key); !k) {
                output.result = kResultKeyNotFound;
            } else if (!k->readable) {
                output.result = kResultNotReadable;
            } else if (request.dataSize != k->size) {
                output.result = kResultSizeMismatch;
            } else {
                output.dataSize = k->size;
                std::copy_n(k->bytes.begin(), std::min<std::size_t>(k->bytes.size(), 32), output.bytes);
            }
            break;
        case kSMCCommandKeyAtIndex:
            if (request.index < listed_.size()) {
                output.key = codeOf(keys_[listed_[request.index]].key);
            } else {
                output.key = 0;
                output.result = kResultIndexRange;
            }
            break;
        default:
            output.result = kResultBadCommand;
            break;
        }
        return kSMCSuccess;
    }

private:
    const DumpKey* find(std::uint32_t code) const {
        const auto it = byCode_.find(code);
        return it == byCode_.end() ? nullptr : &keys_[it->second];
    }

    std::vector<DumpKey> keys_;
    std::unordered_map<std::uint32_t, std::size_t> byCode_;
    std::vector<std::size_t> listed_;

    std::mutex mutex_;
    std::uint32_t nextHandle_ = 0x1000;
    std::unordered_set<std::uint32_t> open_;
};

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

std::shared_ptr<Registry> makeReplayedRegistry(const SMCDump& dump) {
    return std::make_shared<ReplayedRegistry>(dump.registry);
}

}  // namespace kelvane
