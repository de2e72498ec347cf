#pragma once

// The member map of the program's JSON objects: nlohmann's ordered_map with
// one change, keys that are not const. Its elements can then be moved, so a
// growing object moves its members when it reallocates instead of copying
// every member's whole value (ordered_map's pair<const Key, T> has no
// non-throwing move, so std::vector copies it). Adapted from JSON for Modern
// C++ 3.11.2, ordered_map.hpp, (c) 2013-2022 Niels Lohmann, MIT licence.

#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace merovan {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct JsonObjectMap
    : std::vector<std::pair<Key, T>,
                  typename std::allocator_traits<Allocator>::template rebind_alloc<std::pair<Key, T>>> {
    using key_type = Key;
    using mapped_type = T;
    using Container = std::vector<std::pair<Key, T>,
                                  typename std::allocator_traits<Allocator>::template rebind_alloc<std::pair<Key, T>>>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using value_type = typename Container::value_type;
    using key_compare = std::equal_to<>;

    // Explicit constructors instead of `using Container::Container`
    // otherwise older compilers choke on it (GCC <= 5.5, xcode <= 9.4)
    JsonObjectMap() noexcept(noexcept(Container())) : Container{} {}
    explicit JsonObjectMap(const Allocator& alloc) noexcept(noexcept(Container(alloc))) : Container{alloc} {}
    template <class It>
    JsonObjectMap(It first, It last, const Allocator& alloc = Allocator()) : Container{first, last, alloc}
    {
    }
    JsonObjectMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : Container{init, alloc}
    {
    }

    std::pair<iterator, bool> emplace(const key_type& key, T&& t)
    {
        if (const iterator it = locate(key); it != this->end())
            return {it, false};
        Container::emplace_back(key, std::forward<T>(t));
        return {std::prev(this->end()), true};
    }

    template <class KeyType,
              nlohmann::detail::enable_if_t<
                  nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value, int> = 0>
    std::pair<iterator, bool> emplace(KeyType&& key, T&& t)
    {
        if (const iterator it = locate(key); it != this->end())
            return {it, false};
        Container::emplace_back(std::forward<KeyType>(key), std::forward<T>(t));
        return {std::prev(this->end()), true};
    }

    T& operator[](const key_type& key) { return emplace(key, T{}).first->second; }

    template <class KeyType,
              nlohmann::detail::enable_if_t<
                  nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value, int> = 0>
    T& operator[](KeyType&& key)
    {
        return emplace(std::forward<KeyType>(key), T{}).first->second;
    }

    const T& operator[](const key_type& key) const { return checked_at(key); }

    template <class KeyType,
              nlohmann::detail::enable_if_t<
                  nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value, int> = 0>
    const T& operator[](KeyType&& key) const
    {
        return checked_at(key);
    }

    T& at(const key_type& key) { return checked_at(key); }

    template <class KeyType,
              nlohmann::detail::enable_if_t<
                  nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value, int> = 0>
    T& at(KeyType&& key)
    {
        return checked_at(key);
    }

    const T& at(const key_type& key) const { return checked_at(key); }

    template <class KeyType,
              nlohmann::detail::enable_if_t<
                  nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value, int> = 0>
    const T& at(KeyType&& key) const
    {
        return checked_at(key);
    }

    size_type erase(const key_type& key) { return erase_key(key); }

    template <class KeyType,
              nlohmann::detail::enable_if_t<
                  nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value, int> = 0>
    size_type erase(KeyType&& key)
    {
        return erase_key(key);
    }

    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }

    iterator erase(iterator first, iterator last) { return Container::erase(first, last); }

    size_type count(const key_type& key) const { return locate(key) == this->end() ? 0 : 1; }

    template <class KeyType,
              nlohmann::detail::enable_if_t<
                  nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value, int> = 0>
    size_type count(KeyType&& key) const
    {
        return locate(key) == this->end() ? 0 : 1;
    }

    iterator find(const key_type& key) { return locate(key); }

    template <class KeyType,
              nlohmann::detail::enable_if_t<
                  nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value, int> = 0>
    iterator find(KeyType&& key)
    {
        return locate(key);
    }

    const_iterator find(const key_type& key) const { return locate(key); }

    std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }

    std::pair<iterator, bool> insert(const value_type& value)
    {
        if (const iterator it = locate(value.first); it != this->end())
            return {it, false};
        Container::push_back(value);
        return {std::prev(this->end()), true};
    }

    template <typename InputIt>
    using require_input_iter =
        typename std::enable_if<std::is_convertible<typename std::iterator_traits<InputIt>::iterator_category,
                                                    std::input_iterator_tag>::value>::type;

    template <typename InputIt, typename = require_input_iter<InputIt>>
    void insert(InputIt first, InputIt last)
    {
        for (auto it = first; it != last; ++it) {
            insert(*it);
        }
    }

private:
    // Every lookup is this linear search; the key may be any type the
    // transparent comparison accepts.
    template <class K>
    iterator locate(const K& key)
    {
        auto it = this->begin();
        while (it != this->end() && !m_compare(it->first, key))
            ++it;
        return it;
    }

    template <class K>
    const_iterator locate(const K& key) const
    {
        auto it = this->begin();
        while (it != this->end() && !m_compare(it->first, key))
            ++it;
        return it;
    }

    template <class K>
    T& checked_at(const K& key)
    {
        const iterator it = locate(key);
        if (it == this->end())
            throw std::out_of_range("key not found");
        return it->second;
    }

    template <class K>
    const T& checked_at(const K& key) const
    {
        const const_iterator it = locate(key);
        if (it == this->end())
            throw std::out_of_range("key not found");
        return it->second;
    }

    template <class K>
    size_type erase_key(const K& key)
    {
        const iterator it = locate(key);
        if (it == this->end())
            return 0;
        Container::erase(it);
        return 1;
    }

    [[no_unique_address]] key_compare m_compare = key_compare();
};

}  // namespace merovan
