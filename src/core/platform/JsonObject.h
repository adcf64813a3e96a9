#pragma once

#include <QHashFunctions>
#include <bit>
#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

// (A namespace of its own: the namespaces of a template's arguments take part in the look-up of
// unqualified calls on a Record, which should not find json::dump and the like.)
namespace vanti::jsonobject {

// A key, or what a key is compared with: anything a string_view is made from.
template <class K>
concept MemberKey = std::is_convertible_v<const K &, std::string_view>;

// The members of a Record object: kept in the order they were added, as nlohmann's ordered_map
// keeps them, and with the same behaviour (a key added again keeps its place; in a parse the
// later value replaces the earlier one; erasing keeps the others' order). ordered_map finds a
// key by comparing it with every member, so that building an object of n members costs the
// square of n: an object of 100,000 members from outside (a card, a reply, a backup's index)
// took minutes. Here an object past a few members also keeps a hash index of its members'
// positions, so that each look-up and insertion costs the same whatever the size.
//
// The index is built and kept up to date only by the changing calls, never by a look-up, so
// that a const object stays safe to read from several threads. Its hash is Qt's, seeded per
// process, so that text from outside cannot choose keys that all fall on one slot. Keys are
// strings; every call that takes a key also takes anything a string_view is made from.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class OrderedMembers : private std::vector<std::pair<const Key, T>, Allocator>
{
    using Container = std::vector<std::pair<const Key, T>, Allocator>;

public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = typename Container::value_type;
    using size_type = typename Container::size_type;
    using difference_type = typename Container::difference_type;
    using allocator_type = typename Container::allocator_type;
    using reference = typename Container::reference;
    using const_reference = typename Container::const_reference;
    using pointer = typename Container::pointer;
    using const_pointer = typename Container::const_pointer;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using key_compare = std::equal_to<>;

    // Below this many members a look-up compares keys in turn, which is as fast and takes no
    // memory besides.
    static constexpr size_type kIndexedFrom = 16;

    OrderedMembers() noexcept(noexcept(Container())) = default;
    explicit OrderedMembers(const Allocator &alloc) noexcept : Container(alloc) {}
    template <class It>
    OrderedMembers(It first, It last, const Allocator &alloc = Allocator())
        : Container(first, last, alloc)
    {
        if (size() >= kIndexedFrom)
            buildIndex(size());
    }
    OrderedMembers(std::initializer_list<value_type> init, const Allocator &alloc = Allocator())
        : OrderedMembers(init.begin(), init.end(), alloc)
    {
    }
    OrderedMembers(const OrderedMembers &other)
        : Container(other), m_index(copyOf(other.m_index.get()))
    {
    }
    OrderedMembers(OrderedMembers &&other) noexcept = default;
    OrderedMembers &operator=(const OrderedMembers &other)
    {
        if (this != &other) {
            OrderedMembers copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    OrderedMembers &operator=(OrderedMembers &&other) noexcept = default;
    ~OrderedMembers() = default;

    using Container::begin;
    using Container::capacity;
    using Container::cbegin;
    using Container::cend;
    using Container::empty;
    using Container::end;
    using Container::get_allocator;
    using Container::max_size;
    using Container::size;

    void clear() noexcept
    {
        Container::clear();
        m_index.reset();
    }

    std::pair<iterator, bool> emplace(const key_type &key, T &&value)
    {
        return emplaceNew(std::string_view(key), key, std::move(value));
    }
    std::pair<iterator, bool> emplace(key_type &&key, T &&value)
    {
        return emplaceNew(std::string_view(key), std::move(key), std::move(value));
    }
    template <class KeyType,
              nlohmann::detail::enable_if_t<
                  nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value,
                  int> = 0>
    std::pair<iterator, bool> emplace(KeyType &&key, T &&value)
    {
        return emplaceNew(std::string_view(key), std::forward<KeyType>(key), std::move(value));
    }

    T &operator[](const key_type &key) { return emplace(key, T{}).first->second; }
    template <class KeyType,
              nlohmann::detail::enable_if_t<
                  nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value,
                  int> = 0>
    T &operator[](KeyType &&key)
    {
        return emplace(std::forward<KeyType>(key), T{}).first->second;
    }
    const T &operator[](const key_type &key) const { return at(key); }
    template <class KeyType,
              nlohmann::detail::enable_if_t<
                  nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value,
                  int> = 0>
    const T &operator[](KeyType &&key) const
    {
        return at(std::forward<KeyType>(key));
    }

    template <MemberKey KeyType> T &at(const KeyType &key)
    {
        const size_type where = positionOf(std::string_view(key));
        if (where == kNone)
            throw std::out_of_range("key not found");
        return Container::operator[](where).second;
    }
    template <MemberKey KeyType> const T &at(const KeyType &key) const
    {
        const size_type where = positionOf(std::string_view(key));
        if (where == kNone)
            throw std::out_of_range("key not found");
        return Container::operator[](where).second;
    }

    template <MemberKey KeyType> size_type count(const KeyType &key) const
    {
        return positionOf(std::string_view(key)) == kNone ? 0 : 1;
    }

    template <MemberKey KeyType> iterator find(const KeyType &key)
    {
        const size_type where = positionOf(std::string_view(key));
        return where == kNone ? end() : begin() + difference_type(where);
    }
    template <MemberKey KeyType> const_iterator find(const KeyType &key) const
    {
        const size_type where = positionOf(std::string_view(key));
        return where == kNone ? end() : begin() + difference_type(where);
    }

    template <MemberKey KeyType> size_type erase(const KeyType &key)
    {
        const size_type where = positionOf(std::string_view(key));
        if (where == kNone)
            return 0;
        erase(begin() + difference_type(where));
        return 1;
    }
    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(iterator first, iterator last)
    {
        if (first == last)
            return first;
        const difference_type removed = std::distance(first, last);
        const difference_type offset = std::distance(begin(), first);
        // The keys are const: the members after the gap are made again in place, one step
        // forward each.
        for (auto it = first; std::next(it, removed) != end(); ++it) {
            it->~value_type();
            new (&*it) value_type{std::move(*std::next(it, removed))};
        }
        Container::resize(size() - size_type(removed));
        reindexAfterErase();
        return begin() + offset;
    }

    std::pair<iterator, bool> insert(value_type &&value)
    {
        return emplace(value.first, std::move(value.second));
    }
    std::pair<iterator, bool> insert(const value_type &value)
    {
        const size_type where = positionOf(std::string_view(value.first));
        if (where != kNone)
            return {begin() + difference_type(where), false};
        reserveIndexFor(size() + 1);
        Container::push_back(value);
        indexLast();
        return {std::prev(end()), true};
    }
    template <typename InputIt>
    using require_input_iter = typename std::enable_if<
        std::is_convertible<typename std::iterator_traits<InputIt>::iterator_category,
                            std::input_iterator_tag>::value>::type;
    template <typename InputIt, typename = require_input_iter<InputIt>>
    void insert(InputIt first, InputIt last)
    {
        for (auto it = first; it != last; ++it)
            insert(*it);
    }

    // In order, as ordered_map (a vector underneath) compares.
    friend bool operator==(const OrderedMembers &a, const OrderedMembers &b)
    {
        return static_cast<const Container &>(a) == static_cast<const Container &>(b);
    }
    friend auto operator<=>(const OrderedMembers &a, const OrderedMembers &b)
    {
        return static_cast<const Container &>(a) <=> static_cast<const Container &>(b);
    }
    friend bool operator<(const OrderedMembers &a, const OrderedMembers &b)
    {
        return static_cast<const Container &>(a) < static_cast<const Container &>(b);
    }

    // Whether look-ups go through the index (for tests).
    bool isIndexed() const noexcept { return m_index != nullptr; }

private:
    static constexpr size_type kNone = std::numeric_limits<size_type>::max();
    // A slot holds a member's position + 1 in its low half (0: empty) and the upper half of
    // the key's hash in its high half, which tells most other keys apart without reading them.
    // Slot 0 of the block holds the mask of the cells that follow it.
    using Slot = std::uint64_t;
    struct FreeSlots
    {
        void operator()(Slot *cells) const noexcept { delete[] cells; }
    };
    using Index = std::unique_ptr<Slot[], FreeSlots>;
    // Positions are kept in 32 bits; an object past that is searched in turn.
    static constexpr size_type kMostIndexed = std::numeric_limits<std::uint32_t>::max() - 1;

    static std::size_t hashOf(std::string_view key) noexcept
    {
        return qHashBits(key.data(), key.size(), QHashSeed::globalSeed());
    }
    static std::uint32_t tagOf(std::size_t hash) noexcept
    {
        return std::uint32_t(std::uint64_t(hash) >> 32);
    }

    static Index copyOf(const Slot *index)
    {
        if (!index)
            return nullptr;
        const std::size_t count = std::size_t(index[0]) + 2;
        Index copy(new Slot[count]);
        std::copy(index, index + count, copy.get());
        return copy;
    }

    size_type positionOf(std::string_view key) const noexcept
    {
        if (!m_index) {
            for (size_type i = 0; i < size(); ++i)
                if (std::string_view(Container::operator[](i).first) == key)
                    return i;
            return kNone;
        }
        const std::size_t hash = hashOf(key);
        const std::uint32_t tag = tagOf(hash);
        const std::size_t mask = std::size_t(m_index[0]);
        const Slot *cells = m_index.get() + 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot slot = cells[i];
            if (slot == 0)
                return kNone;
            if (std::uint32_t(slot >> 32) == tag) {
                const size_type where = size_type(std::uint32_t(slot)) - 1;
                if (std::string_view(Container::operator[](where).first) == key)
                    return where;
            }
        }
    }

    // Puts the member at `position` into the index, whose room suffices; a key held already
    // keeps its first member, as a search in turn finds that one first.
    void indexAt(size_type position) noexcept
    {
        const std::string_view key(Container::operator[](position).first);
        const std::size_t hash = hashOf(key);
        const std::uint32_t tag = tagOf(hash);
        const std::size_t mask = std::size_t(m_index[0]);
        Slot *cells = m_index.get() + 1;
        std::size_t i = hash & mask;
        for (; cells[i] != 0; i = (i + 1) & mask) {
            const Slot slot = cells[i];
            if (std::uint32_t(slot >> 32) == tag &&
                std::string_view(Container::operator[](size_type(std::uint32_t(slot)) - 1).first) ==
                    key)
                return;
        }
        cells[i] = (Slot(tag) << 32) | Slot(position + 1);
    }

    // An index of the members so far, with room for `members` at most half full.
    void buildIndex(size_type members)
    {
        if (members > kMostIndexed) {
            m_index.reset();
            return;
        }
        const std::size_t slotCount = std::bit_ceil(std::max<std::size_t>(2 * members, 32));
        Index index(new Slot[slotCount + 1]);
        index[0] = Slot(slotCount - 1);
        std::fill(index.get() + 1, index.get() + 1 + slotCount, Slot(0));
        m_index = std::move(index);
        for (size_type i = 0; i < size(); ++i)
            indexAt(i);
    }

    // Makes room in the index for `members` before one more is added; throws (bad_alloc)
    // with nothing changed.
    void reserveIndexFor(size_type members)
    {
        if (members < kIndexedFrom)
            return;
        if (!m_index || 2 * members > std::size_t(m_index[0]) + 1)
            buildIndex(members);
    }
    void indexLast() noexcept
    {
        if (m_index)
            indexAt(size() - 1);
    }

    // Positions after an erased member moved: the index is filled again in the room it has.
    void reindexAfterErase() noexcept
    {
        if (!m_index)
            return;
        if (size() < kIndexedFrom) {
            m_index.reset();
            return;
        }
        const std::size_t slotCount = std::size_t(m_index[0]) + 1;
        std::fill(m_index.get() + 1, m_index.get() + 1 + slotCount, Slot(0));
        for (size_type i = 0; i < size(); ++i)
            indexAt(i);
    }

    template <class KeyArg>
    std::pair<iterator, bool> emplaceNew(std::string_view key, KeyArg &&keyArg, T &&value)
    {
        const size_type where = positionOf(key);
        if (where != kNone)
            return {begin() + difference_type(where), false};
        reserveIndexFor(size() + 1);
        Container::emplace_back(std::forward<KeyArg>(keyArg), std::move(value));
        indexLast();
        return {std::prev(end()), true};
    }

    Index m_index;
};

} // namespace vanti::jsonobject
