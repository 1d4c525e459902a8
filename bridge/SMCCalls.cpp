// SPDX-License-Identifier: GPL-3.0-or-later
// The SMC's commands over the connection: a key's info and bytes, the key count, the key at
// an index, and the key list.
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "bridge/SMCBridge.h"
#include "bridge/SMCBridgeState.h"
#include "bridge/SMCKeyCode.h"

namespace kelvane {

using bridge_detail::smcState;

// Reading a key takes two calls: its info gives the size and type, then its bytes are asked for
// with that size. Single reads go through callSMC, which does not open the connection, so openSMC
// must have succeeded before. The bulk passes open it themselves and take the lock anew for each
// key, so that a long pass does not shut out other threads. The key count bounds the walk over the
// indices, and discoverKeys turns the codes found there into distinct names.
KernReturn SMCBridge::readKey(std::string_view key, SMCCallRecord& output) {
    if (!isPrintableSMCKey(key)) return kSMCNotOpenOrBadKey;
    const std::uint32_t code = smcCode(key);

    SMCCallRecord infoRequest;
    infoRequest.key = code;
    infoRequest.command = kSMCCommandReadKeyInfo;
    SMCCallRecord info;
    if (const auto rc = callSMC(infoRequest, info); rc != kSMCSuccess) return rc;
    // The return code only says that the call got through; the SMC reports its refusal of a key in
    // `result`.
    if (info.result != 0) return kSMCCommandFailed;

    const std::uint32_t size = info.dataSize;
    const std::uint32_t type = info.dataType;
    const std::uint8_t attributes = info.dataAttributes;
    // The record has room for 32 bytes, so a larger size could not be answered in one reply.
    if (size == 0 || size > 32) return kSMCCommandFailed;

    SMCCallRecord readRequest;
    readRequest.key = code;
    readRequest.dataSize = size;
    readRequest.command = kSMCCommandReadBytes;
    SMCCallRecord reply;
    if (const auto rc = callSMC(readRequest, reply); rc != kSMCSuccess) return rc;
    if (reply.result != 0) return kSMCCommandFailed;

    // Key, size, type and attributes come from the request and the info reply, so the caller need
    // not rely on the second reply repeating them. `output` is written only here: a failed read
    // leaves it as it was.
    reply.key = code;
    reply.dataSize = size;
    reply.dataType = type;
    reply.dataAttributes = attributes;
    output = reply;
    return kSMCSuccess;
}

bool SMCBridge::readKeyBytes(const std::vector<std::uint32_t>& codes, std::vector<SMCKeyBytes>& out) {
    // out[i] belongs to codes[i]. A key that cannot be read keeps its default entry, so the
    // positions still match.
    out.assign(codes.size(), SMCKeyBytes{});
    if (openSMC() != kSMCSuccess) return false;
    auto& s = smcState();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // The two calls of one key under one lock; other passes get in between keys.
        SMCCallRecord request;
        request.key = codes[i];
        request.command = kSMCCommandReadKeyInfo;
        SMCCallRecord reply;
        std::lock_guard guard(s.lock);
        // Checked again for each key, since close() or setService() may have dropped the
        // connection since the last one.
        if (s.connection == 0) continue;
        if (s.service->call(s.connection, kSMCUserClientSelector, request, reply) != kSMCSuccess || reply.result != 0)
            continue;
        const std::uint32_t size = reply.dataSize;
        const std::uint32_t type = reply.dataType;
        if (size == 0 || size > 32) continue;
        request.dataSize = size;
        request.command = kSMCCommandReadBytes;
        // Cleared so that nothing of the info reply can pass for the key's bytes.
        reply = SMCCallRecord{};
        if (s.service->call(s.connection, kSMCUserClientSelector, request, reply) != kSMCSuccess || reply.result != 0)
            continue;
        SMCKeyBytes& key = out[i];
        key.type = type;
        key.size = size;
        std::memcpy(key.bytes, reply.bytes, sizeof key.bytes);
    }
    // True means that the connection could be opened, not that every key was read.
    return true;
}

std::uint32_t SMCBridge::readKeyCount() {
    SMCCallRecord record;
    if (readKey("#KEY", record) != kSMCSuccess) return 0;
    const std::string t = fourCharString(record.dataType);
    const std::uint32_t n = record.dataSize;
    const std::uint8_t* b = record.bytes;
    const std::uint32_t bigEndian =
        (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    // Bytes 00 00 04 D2 give 1234.
    if (t == "ui32" && n >= 4) return bigEndian;
    if (n < 4) return 0;
    // Under another type name the byte order is judged by which half is zero: 00 00 04 D2 is taken
    // as big-endian, 1234.
    if (b[0] == 0 && b[1] == 0 && bigEndian != 0) return bigEndian;
    // The mirror case: D2 04 00 00 is 0xD2 + 0x04 * 256 = 1234. Four zero bytes also end here and
    // give 0.
    if (b[2] == 0 && b[3] == 0) return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8);
    return 0;
}

// `key` changes only on success. An index whose name is not four printable characters counts as
// failed.
KernReturn SMCBridge::readKeyByIndex(std::uint32_t index, std::string& key) {
    SMCCallRecord request;
    request.command = kSMCCommandKeyAtIndex;
    request.index = index;
    SMCCallRecord reply;
    if (const auto rc = callSMC(request, reply); rc != kSMCSuccess) return rc;
    if (reply.result != 0) return kSMCCommandFailed;
    std::string text = fourCharString(reply.key);
    if (!isPrintableSMCKey(text)) return kSMCCommandFailed;
    key = std::move(text);
    return kSMCSuccess;
}

void SMCBridge::listKeyCodes(std::vector<std::uint32_t>& codes) {
    codes.clear();
    if (openSMC() != kSMCSuccess) return;
    const std::uint32_t count = readKeyCount();
    // A count beyond the limit is not cut down to it: the list stays empty.
    if (count == 0 || count > 8192) return;
    codes.reserve(count);
    auto& s = smcState();
    for (std::uint32_t index = 0; index < count; ++index) {
        SMCCallRecord request;
        request.command = kSMCCommandKeyAtIndex;
        request.index = index;
        SMCCallRecord reply;
        {
            std::lock_guard guard(s.lock);
            // One failed index is skipped and the walk goes on, so the list may be shorter than
            // `count`.
            if (s.connection == 0) continue;
            if (s.service->call(s.connection, kSMCUserClientSelector, request, reply) != kSMCSuccess) continue;
        }
        if (reply.result != 0) continue;
        // Four printable characters; a zero byte would end the name early.
        bool printable = true;
        for (int shift = 24; shift >= 0; shift -= 8) {
            const auto byte = (reply.key >> shift) & 0xFFu;
            printable = printable && byte >= 0x20 && byte <= 0x7E;
        }
        if (printable) codes.push_back(reply.key);
    }
}

std::vector<std::string> SMCBridge::discoverKeys() {
    std::vector<std::uint32_t> codes;
    listKeyCodes(codes);
    std::vector<std::string> result;
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(codes.size());
    result.reserve(codes.size());
    for (const std::uint32_t code : codes) {
        // insert() reports true only for a code not seen before, so the names keep the SMC's order
        // without repeats.
        if (seen.insert(code).second) result.push_back(smcKeyText(code));
    }
    return result;
}

}  // namespace kelvane
