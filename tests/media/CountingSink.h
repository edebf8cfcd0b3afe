#pragma once
// A byte sink that only counts large writes: small writes (headers, tables)
// are kept at their offsets, payloads and holes only move the position. Lets
// a test lay out a file of several GiB, box headers and all, without the
// disk or the memory for it.

#include "media/ByteSink.h"

#include <cstring>
#include <iterator>
#include <map>
#include <optional>

namespace tolvek::media::test {

class CountingSink final : public ByteSink {
public:
    explicit CountingSink(size_t keptWriteBytes = 1 << 20) : keptWriteBytes_(keptWriteBytes) {}

    uint64_t position() const override { return position_; }
    bool write(std::span<const uint8_t> bytes) override {
        if (!ok()) return false;
        if (!bytes.empty() && bytes.size() <= keptWriteBytes_) kept_[position_].assign(bytes.begin(), bytes.end());
        position_ += bytes.size();
        return true;
    }
    bool patch(uint64_t offset, std::span<const uint8_t> bytes) override {
        if (!ok()) return false;
        if (offset > position_ || bytes.size() > position_ - offset) {
            setError(QStringLiteral("patch outside the written bytes"));
            return false;
        }
        // Patches reach the kept pieces they overlap; bytes of a counted-only
        // payload are not kept.
        auto it = kept_.upper_bound(offset);
        if (it != kept_.begin()) --it;
        for (; it != kept_.end() && it->first < offset + bytes.size(); ++it) {
            const uint64_t from = std::max(offset, it->first);
            const uint64_t to = std::min(offset + bytes.size(), it->first + it->second.size());
            if (from < to)
                std::memcpy(it->second.data() + (from - it->first), bytes.data() + (from - offset), to - from);
        }
        return true;
    }
    bool skip(uint64_t count) override {
        if (!ok()) return false;
        position_ += count;
        return true;
    }
    bool sync() override { return ok(); }
    bool truncate(uint64_t size) override {
        if (size >= position_) return true;
        position_ = size;
        kept_.erase(kept_.lower_bound(size), kept_.end());
        if (!kept_.empty()) {
            auto& last = std::prev(kept_.end())->second;
            const uint64_t start = std::prev(kept_.end())->first;
            if (start + last.size() > size) last.resize(static_cast<size_t>(size - start));
        }
        return true;
    }
    bool ok() const override { return error_.isEmpty(); }
    QString errorText() const override { return error_; }
    void setError(const QString& text) override {
        if (error_.isEmpty()) error_ = text;
    }

    // `count` kept bytes from `offset`, or nothing when a part of the range
    // was only counted.
    std::optional<std::vector<uint8_t>> bytesAt(uint64_t offset, size_t count) const {
        std::vector<uint8_t> out;
        uint64_t at = offset;
        while (out.size() < count) {
            auto it = kept_.upper_bound(at);
            if (it == kept_.begin()) return std::nullopt;
            --it;
            if (at >= it->first + it->second.size()) return std::nullopt;
            const size_t from = static_cast<size_t>(at - it->first);
            const size_t n = std::min(count - out.size(), it->second.size() - from);
            out.insert(out.end(), it->second.begin() + static_cast<std::ptrdiff_t>(from),
                       it->second.begin() + static_cast<std::ptrdiff_t>(from + n));
            at += n;
        }
        return out;
    }
    std::optional<uint32_t> u32At(uint64_t offset) const {
        const auto b = bytesAt(offset, 4);
        if (!b) return std::nullopt;
        return uint32_t((*b)[0]) << 24 | uint32_t((*b)[1]) << 16 | uint32_t((*b)[2]) << 8 | uint32_t((*b)[3]);
    }
    std::optional<uint64_t> u64At(uint64_t offset) const {
        const auto high = u32At(offset);
        const auto low = u32At(offset + 4);
        if (!high || !low) return std::nullopt;
        return uint64_t(*high) << 32 | *low;
    }
    // The offsets of the kept writes that start with a box of this type, in file order.
    std::vector<uint64_t> findBoxes(std::string_view type) const {
        std::vector<uint64_t> found;
        for (const auto& [offset, bytes] : kept_)
            if (bytes.size() >= 8 && std::memcmp(bytes.data() + 4, type.data(), 4) == 0) found.push_back(offset);
        return found;
    }

private:
    size_t keptWriteBytes_;
    uint64_t position_ = 0;
    std::map<uint64_t, std::vector<uint8_t>> kept_;
    QString error_;
};

}  // namespace tolvek::media::test
