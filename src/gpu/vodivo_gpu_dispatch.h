// SPDX-License-Identifier: Apache-2.0
// What the three GPU back-ends share: the driver in use (the system's, loaded once, or
// a test's), the checks before any call into it, the per-context caches of built
// kernels and film-stock tables, and the levels passes. A back-end supplies only the
// calls of its API (see dispatch()).
#pragma once

#include "vodivo_cpu.h"
#include "vodivo_gpu_driver.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace vodivo_gpu {

/// The driver table a back-end calls: the one a test handed over, else the system's,
/// loaded on first use and kept for the process. Null when that one is no whole table.
template <class Driver>
class DriverSlot {
public:
    using Load = const Driver* (*)();

    explicit DriverSlot(Load loadSystem) : m_loadSystem(loadSystem) {}

    const Driver* get()
    {
        const Driver* d = m_forTesting.load();
        if (!d) {
            std::call_once(m_once, [this] { m_system = m_loadSystem(); });
            d = m_system;
        }
        return d && vodivoDriverComplete(*d) ? d : nullptr;
    }

    void useForTesting(const Driver* driver) { m_forTesting.store(driver); }

private:
    Load m_loadSystem;
    std::once_flag m_once;
    const Driver* m_system = nullptr;
    std::atomic<const Driver*> m_forTesting{nullptr};
};

/// One value per key (a context, a device, a queue), made at most once at a time under
/// the cache's lock. A made value that is empty (equal to Value{}) keeps the key
/// empty, so the next render makes it again.
template <class Key, class Value>
class ContextCache {
public:
    /// The key's value, made by make() when it has none; Value{} when that fails.
    template <class Make>
    Value get(const Key& key, Make&& make)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Value& entry = m_entries[key];
        if (entry == Value{})
            entry = make();
        return entry;
    }

    /// Keys holding a value.
    size_t filled()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (const auto& entry : m_entries)
            n += !(entry.second == Value{});
        return n;
    }

    /// Keys asked for, with or without a value.
    size_t size()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_entries.size();
    }

private:
    std::mutex m_lock;
    std::map<Key, Value> m_entries;
};

/// The two entries of one built program (kernels, functions, pipelines).
template <class Handle>
struct Entries {
    Handle lens{};
    Handle levels{};
    bool operator==(const Entries& o) const { return lens == o.lens && levels == o.levels; }
};

/// Calls pass(n, cols, rows) for every levels pass of block with texels to make, in
/// order; false as soon as one returns false.
template <class Pass>
bool forEachLevelPass(const VodivoGPUParams& block, Pass&& pass)
{
    const int passes = vodivo_cpu::vodivoLevelPasses(block, block.sw, block.sh);
    for (int n = 1; n <= passes; ++n) {
        int cols = 0, rows = 0;
        vodivo_cpu::vodivoLevelPassSize(block, block.sw, block.sh, n, &cols, &rows);
        if (cols > 0 && rows > 0 && !pass(n, cols, rows))
            return false;
    }
    return true;
}

/// One render through a back-end B, which provides:
///   Driver, Place (where the render goes: its cache keys), Programs, Table;
///   kNeedsQueue          whether a null queue or stream is refused;
///   driver()             the table in use, or null;
///   place(d, queue, &p)  the context (device, ...) of queue, false when it has none;
///   programs, tables     ContextCaches keyed by p.programKey and p.tableKey;
///   build(d, p)          the entries of the kernel text for p (printing why not);
///   upload(d, p)         the film-stock table for p;
///   launch(d, queue, p, programs, table, src, dst, block)  the levels passes and the
///                        lens kernel, enqueued without waiting.
/// False means nothing was handed to the GPU.
template <class B>
bool dispatch(B& backend, void* queue, const void* src, void* dst, const VodivoGPUParams& block)
{
    const typename B::Driver* driver = backend.driver();
    if (!driver || (B::kNeedsQueue && !queue))
        return false;
    // A null buffer would reach the kernel as a null pointer; a degenerate source has
    // no pixel to read. Neither can come from a well-formed render.
    if (!src || !dst || block.sw <= 0 || block.sh <= 0)
        return false;
    if (block.dw <= 0 || block.dh <= 0)
        return true; // nothing to write

    typename B::Place place{};
    if (!backend.place(*driver, queue, &place))
        return false;
    const typename B::Programs programs =
        backend.programs.get(place.programKey, [&] { return backend.build(*driver, place); });
    if (programs == typename B::Programs{})
        return false;
    const typename B::Table table = backend.tables.get(place.tableKey, [&] { return backend.upload(*driver, place); });
    if (table == typename B::Table{})
        return false;
    return backend.launch(*driver, queue, place, programs, table, src, dst, block);
}

/// Whole groups of `group` over n items, in 64 bits so that no width can overflow.
inline uint64_t groupsOver(int64_t n, uint64_t group)
{
    return (static_cast<uint64_t>(n) + group - 1) / group;
}

} // namespace vodivo_gpu
