// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {

// One property value of a registry entry.
struct RegistryValue {
    enum class Kind { number, data, text, other };
    Kind kind = Kind::other;
    double number = 0;
    std::vector<std::uint8_t> data;
    std::string text;
};

struct RegistryProperty {
    std::string name;
    RegistryValue value;
};

struct RegistryEntry {
    std::string className;
    std::string registryName;
    // Properties in their enumeration order; nullopt when they cannot be fetched.
    std::optional<std::vector<RegistryProperty>> properties;
};

class RegistryIterator {
public:
    virtual ~RegistryIterator() = default;
    virtual std::optional<RegistryEntry> next() = 0;
};

// The device registry walked for fan speeds that sensor drivers publish.
class Registry {
public:
    virtual ~Registry() = default;
    // nullptr when no iterator can be created.
    virtual std::unique_ptr<RegistryIterator> createIterator() = 0;
};

}  // namespace kelvane
