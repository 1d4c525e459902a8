// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/KeyTableSMCService.h"

#include <cstring>

namespace kelvane {

KeyTableSMCService::KeyTableSMCService(Replies replies)
    : replies_(replies), nextHandle_(replies.firstHandle == 0 ? 1 : replies.firstHandle) {}

SMCService::OpenResult KeyTableSMCService::open() {
    std::lock_guard lock(mutex_);
    if (!canOpen()) return {kSMCNoService, 0};
    const auto handle = nextHandle_++;
    if (nextHandle_ == 0) nextHandle_ = 1;
    handles_.insert(handle);
    return {kSMCSuccess, handle};
}

void KeyTableSMCService::close(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    handles_.erase(handle);
}

KernReturn KeyTableSMCService::call(std::uint32_t handle, std::uint32_t selector, const SMCCallRecord& input,
                                    SMCCallRecord& output) {
    // The caller may pass one record as both; keep the request before clearing the reply.
    const SMCCallRecord request = input;
    std::unique_lock lock(mutex_);
    if (!handles_.contains(handle)) return replies_.notOpen;
    if (selector != kSMCUserClientSelector) return replies_.badSelector;
    if (!replies_.lockWholeCall) lock.unlock();
    answer(request, output);
    return kSMCSuccess;
}

void KeyTableSMCService::answer(const SMCCallRecord& request, SMCCallRecord& output) {
    output = SMCCallRecord{};
    output.key = request.key;
    if (replies_.echoRequest) output.command = request.command;
    switch (request.command) {
        case kSMCCommandReadKeyInfo: {
            const auto info = findKey(request.key);
            if (!info) {
                output.result = kSMCResultKeyNotFound;
                break;
            }
            output.dataSize = info->size;
            output.dataType = info->type;
            output.dataAttributes = info->attributes;
            break;
        }
        case kSMCCommandReadBytes: {
            const auto info = findKey(request.key);
            if (!info) {
                output.result = kSMCResultKeyNotFound;
                break;
            }
            if (!info->readable) {
                output.result = kSMCResultNotReadable;
                break;
            }
            if (request.dataSize != info->size) {
                output.result = kSMCResultSizeMismatch;
                break;
            }
            std::uint8_t bytes[32] = {};
            if (const auto result = readKey(*info, bytes); result != 0) {
                output.result = result;
                break;
            }
            output.dataSize = info->size;
            std::memcpy(output.bytes, bytes, sizeof bytes);
            break;
        }
        case kSMCCommandKeyAtIndex:
            if (request.index >= listedKeyCount()) {
                if (!replies_.echoRequest) output.key = 0;
                output.result = kSMCResultIndexRange;
                break;
            }
            output.key = listedKeyCode(request.index);
            if (replies_.echoRequest) output.index = request.index;
            break;
        default: output.result = replies_.badCommand; break;
    }
}

}  // namespace kelvane
