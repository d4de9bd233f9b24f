/*
 * Keeps variables in a list in the order stored, with a set of (type, name) pairs beside it for
 * quick membership. find, remove and put all consult the set first, and put and remove keep it
 * matched to the list. refuses measures free room from the per-memory byte totals that used() adds
 * up.
 */
#include "sim/variable_store.h"

#include <algorithm>

namespace corvane::sim {

const StoredVariable* VariableStore::find(std::span<const std::uint8_t> name, std::uint8_t type) const {
    // A miss in the set returns at once without scanning; a hit still walks the list to hand back
    // the entry.
    if (!held_.contains({type, {name.begin(), name.end()}})) return nullptr;
    for (const StoredVariable& v : variables_)
        if (v.type == type && std::ranges::equal(v.name, name)) return &v;
    return nullptr;
}

std::size_t VariableStore::used(bool archive) const {
    std::size_t sum = 0;
    for (const StoredVariable& v : variables_)
        if (v.archived == archive) sum += v.data.size();
    return sum;
}

std::optional<std::uint16_t> VariableStore::refuses(std::span<const std::uint8_t> name, std::uint8_t type,
                                                    bool archived, std::size_t size) const {
    std::size_t room = archived ? free_archive() : free_ram();
    // A replaced variable in the same memory gives its bytes back: with 10 free and an old 30-byte
    // variable, a 35-byte one fits (room 40).
    if (const StoredVariable* old = find(name, type); old != nullptr && old->archived == archived) room += old->data.size();
    if (size > room) return kErrorOutOfMemory;
    return std::nullopt;
}

bool VariableStore::remove(std::span<const std::uint8_t> name, std::uint8_t type) {
    if (held_.erase({type, {name.begin(), name.end()}}) == 0) return false;
    return std::erase_if(variables_, [&](const StoredVariable& v) {
               return v.type == type && std::ranges::equal(v.name, name);
           }) > 0;
}

void VariableStore::put(StoredVariable variable) {
    // When the pair is already held, the old entry is dropped so that the new one goes to the end
    // of the list.
    if (!held_.insert({variable.type, variable.name}).second)
        std::erase_if(variables_, [&](const StoredVariable& v) {
            return v.type == variable.type && std::ranges::equal(v.name, variable.name);
        });
    variables_.push_back(std::move(variable));
}

}  // namespace corvane::sim
