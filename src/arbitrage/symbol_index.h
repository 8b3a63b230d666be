#pragma once
// A symbol's entry found from its name as a stream event carries it, without building a
// string: an open-addressing table of the names, built while the order book's symbols are
// added at start-up and only read afterwards (so readers take no lock). At most a quarter
// of its slots are used; a slot keeps the name's full hash, so a miss rarely compares text.
// The names' bytes are not copied: they must outlive the index (the order book's keys do).
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace arbitrage {

template <class T>
class SymbolIndex {
 public:
  // Start-up only: adds name (or points an existing name at value).
  void Insert(std::string_view name, T* value) {
    if ((count_ + 1) * 4 > slots_.size()) grow();
    if (place(name, hashOf(name), value)) ++count_;
  }

  // The entry under exactly this name, or nullptr.
  T* Find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    const uint64_t h = hashOf(name);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.value) return nullptr;
      if (s.hash == h && s.len == name.size() && std::memcmp(s.name, name.data(), name.size()) == 0) return s.value;
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    const char* name = nullptr;
    size_t len = 0;
    T* value = nullptr;
  };

  static uint64_t hashOf(std::string_view s) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    if (i < s.size()) {
      uint64_t w = 0;
      std::memcpy(&w, s.data() + i, s.size() - i);
      h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
    }
    return h ^ (h >> 29);
  }

  // true: a new name took a slot.
  bool place(std::string_view name, uint64_t h, T* value) {
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.value) {
        s = Slot{h, name.data(), name.size(), value};
        return true;
      }
      if (s.hash == h && s.len == name.size() && std::memcmp(s.name, name.data(), name.size()) == 0) {
        s.value = value;
        return false;
      }
    }
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old)
      if (s.value) place(std::string_view(s.name, s.len), s.hash, s.value);
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace arbitrage
