#pragma once

// What the simulated calculator holds: its variables in RAM or in the archive, each memory with a size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace corvane::sim {

struct StoredVariable {
    std::vector<std::uint8_t> name;  // the name as the link speaks it (the calculator's UTF-8 text)
    std::uint8_t type = 0;
    bool archived = false;
    std::uint8_t version = 0;
    std::vector<std::uint8_t> data;
};

// The calculator's error codes for what it cannot store.
inline constexpr std::uint16_t kErrorOutOfMemory = 0x000C;

class VariableStore {
public:
    VariableStore(std::size_t ram_capacity, std::size_t archive_capacity)
        : ram_capacity_(ram_capacity), archive_capacity_(archive_capacity) {}

    // Whether a variable of `size` bytes fits, counting the room that one it replaces (same name and
    // type) would give back; nothing when it fits, else the calculator's error code.
    std::optional<std::uint16_t> refuses(std::span<const std::uint8_t> name, std::uint8_t type, bool archived,
                                         std::size_t size) const;
    void set_capacities(std::size_t ram, std::size_t archive) {
        ram_capacity_ = ram;
        archive_capacity_ = archive;
    }
    // Stores it, replacing a variable of the same name and type.
    void put(StoredVariable variable);

    const StoredVariable* find(std::span<const std::uint8_t> name, std::uint8_t type) const;
    // Removes it; false when there is none of that name and type.
    bool remove(std::span<const std::uint8_t> name, std::uint8_t type);

    const std::vector<StoredVariable>& variables() const { return variables_; }
    std::size_t free_ram() const { return room(ram_capacity_, used(false)); }
    std::size_t free_archive() const { return room(archive_capacity_, used(true)); }

private:
    std::size_t used(bool archive) const;
    static std::size_t room(std::size_t capacity, std::size_t used) { return used >= capacity ? 0 : capacity - used; }

    std::size_t ram_capacity_;
    std::size_t archive_capacity_;
    std::vector<StoredVariable> variables_;  // in the order stored, as the calculator lists them
    // Which names and types are held, so that filling a calculator with tens of thousands of
    // variables does not scan the list once for each.
    std::set<std::pair<std::uint8_t, std::vector<std::uint8_t>>> held_;
};

}  // namespace corvane::sim
