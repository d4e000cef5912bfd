// SPDX-License-Identifier: Apache-2.0
#include "metal_standin.h"

#include "gpu_test_support.h"
#include "vodivo_cpu.h"
#include "vodivo_gputext.h"
#include "vodivo_lut.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {
// Emulates in host memory the Metal objects the back-end uses, and checks how it uses them.
// driver() gives a table that forwards calls to the current StandinMetal, whose methods treat
// handles as pointers to Object records. Encoder calls change one set of bindings, each dispatch
// takes a snapshot of them, and nothing runs until commit, which checks the dispatches under the
// lock and then runs them in order on the CPU build. Misuse is noted in the counters and the first
// fault is kept. The helpers make, fault, owns and as expect the caller to hold m_mutex.
enum Kind { kDevice, kQueue, kLibrary, kFunction, kPipeline, kBuffer, kCommandBuffer, kEncoder };
}

// What the encoder holds bound when a dispatch is encoded.
struct Bindings {
    StandinMetal::Object* pipeline = nullptr;
    // 0 is the source, 1 the destination or the levels being written, 3 the film-stock table, 4
    // the levels the lens reads. Slot 2 stays empty, as the block comes as bytes.
    StandinMetal::Object* buffers[5] = {};
    // 2 is the block, 4 the pass number of a levels dispatch. Buffers and bytes at index 4 are
    // kept side by side, and the pipeline decides which one commit reads.
    std::vector<unsigned char> bytes[5];
};

// Holds its own copy of the bindings, so binding something else afterwards does not change a
// dispatch already encoded.
struct Dispatch {
    Bindings bound;
    VodivoMetalSize groups, threads;
};

// One record serves every kind of handle; kind tells which fields mean anything.
struct StandinMetal::Object {
    int kind = 0;
    // Release sets this instead of deleting, so a stale handle can still be examined and reported.
    bool released = false;
    Object* device = nullptr;            // queue, library, pipeline, buffer
    std::vector<float> floats;           // buffer
    // When set, floats stays empty and the size is unknown, so commit cannot check it.
    float* hostMemory = nullptr;         // buffer over memory that is not ours
    bool levels = false;                 // buffer from newBufferWithLength; function/pipeline of the levels kernel
    uint64_t width = 0, maxThreads = 0;  // pipeline
    std::string label;                   // command buffer
    Object* encoder = nullptr;           // command buffer
    bool committed = false;              // command buffer
    Bindings bound;                      // encoder
    std::vector<Dispatch> dispatches;    // encoder
    bool ended = false;                  // encoder
};

StandinMetal::StandinMetal() = default;
// Frees no Object: m_objects holds plain pointers, and the records belong to the list in make.
StandinMetal::~StandinMetal() = default;

namespace {
std::atomic<StandinMetal*> s_current{nullptr};
StandinMetal& current()
{
    return *s_current.load();
}
} // namespace

const VodivoMetalDriver* StandinMetal::driver()
{
    s_current.store(this);
    static const VodivoMetalDriver table = [] {
        using H = Handle;
        VodivoMetalDriver d;
        d.device = [](H q) { return current().device(q); };
        d.commandBuffer = [](H q) { return current().commandBuffer(q); };
        d.newLibraryWithSource = [](H dev, const char* source, const VodivoMetalCompileOptions& options, Error* e) {
            return current().newLibraryWithSource(dev, source, options, e);
        };
        d.newComputePipelineState = [](H dev, H f, Error* e) { return current().newComputePipelineState(dev, f, e); };
        d.newBufferWithBytes = [](H dev, const void* bytes, size_t length, uint64_t options) {
            return current().newBufferWithBytes(dev, bytes, length, options);
        };
        d.newBufferWithLength = [](H dev, size_t length, uint64_t options) {
            return current().newBufferWithLength(dev, length, options);
        };
        d.newFunctionWithName = [](H library, const char* name) { return current().newFunctionWithName(library, name); };
        d.threadExecutionWidth = [](H p) { return current().threadExecutionWidth(p); };
        d.maxTotalThreadsPerThreadgroup = [](H p) { return current().maxTotalThreadsPerThreadgroup(p); };
        d.setLabel = [](H c, const char* label) { current().setLabel(c, label); };
        d.computeCommandEncoder = [](H c) { return current().computeCommandEncoder(c); };
        d.commit = [](H c) { current().commit(c); };
        d.setComputePipelineState = [](H e, H p) { current().setComputePipelineState(e, p); };
        d.setBuffer = [](H e, H b, uint64_t offset, uint64_t index) { current().setBuffer(e, b, offset, index); };
        d.setBytes = [](H e, const void* bytes, uint64_t length, uint64_t index) {
            current().setBytes(e, bytes, length, index);
        };
        d.dispatchThreadgroups = [](H e, VodivoMetalSize groups, VodivoMetalSize threads) {
            current().dispatchThreadgroups(e, groups, threads);
        };
        d.endEncoding = [](H e) { current().endEncoding(e); };
        d.release = [](H o) { current().release(o); };
        return d;
    }();
    return &table;
}

StandinMetal::Object* StandinMetal::make(int kind)
{
    // Objects outlive their stand-in, for the process: the back-end's caches are
    // keyed by addresses, and a later stand-in must never hand out one of them again.
    static std::mutex keepLock;
    static std::deque<std::unique_ptr<Object>>& kept = *new std::deque<std::unique_ptr<Object>>;
    Object* o = new Object;
    {
        std::lock_guard<std::mutex> lock(keepLock);
        kept.emplace_back(o);
    }
    o->kind = kind;
    m_objects.push_back(o);
    return o;
}

void StandinMetal::fault(const std::string& what)
{
    // Later faults often follow from the first, so only the first text is kept.
    if (m_counters.error.empty())
        m_counters.error = what;
}

// True for released objects and for any kind, unlike as. setBuffer uses it to tell a handle from a
// raw host pointer.
bool StandinMetal::owns(Handle h) const
{
    for (const Object* owned : m_objects)
        if (owned == h)
            return true;
    return false;
}

StandinMetal::Object* StandinMetal::as(Handle h, int kind, const char* what)
{
    auto* o = static_cast<Object*>(h);
    for (const Object* owned : m_objects)
        if (owned == o && o->kind == kind && !o->released)
            return o;
    fault(std::string("not a live ") + what);
    return nullptr;
}

StandinMetal::Handle StandinMetal::makeDevice()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return make(kDevice);
}

StandinMetal::Handle StandinMetal::makeQueue(Handle device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object* q = make(kQueue);
    // A bad device is noted as a fault and the queue is still made, with a null device.
    q->device = as(device, kDevice, "device");
    return q;
}

// A buffer for the test's own pictures, zero-filled. Its levels flag stays false, so it cannot
// pass for a level buffer, and a back-end that releases it causes a fault.
StandinMetal::Handle StandinMetal::makeBuffer(Handle device, size_t floats)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object* b = make(kBuffer);
    b->device = as(device, kDevice, "device");
    b->floats.assign(floats, 0.0f);
    return b;
}

float* StandinMetal::contents(Handle buffer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object* b = as(buffer, kBuffer, "buffer");
    // The pointer stays good after the lock is dropped, because the floats are not resized once
    // the buffer is made.
    return b ? b->floats.data() : nullptr;
}

StandinMetal::Counters StandinMetal::counters()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counters;
}

StandinMetal::Handle StandinMetal::device(Handle queue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object* q = as(queue, kQueue, "queue");
    return q ? q->device : nullptr;
}

StandinMetal::Handle StandinMetal::commandBuffer(Handle queue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!as(queue, kQueue, "queue"))
        return nullptr;
    return make(kCommandBuffer);
}

StandinMetal::Handle StandinMetal::newLibraryWithSource(Handle device, const char* source,
                                                         const VodivoMetalCompileOptions& options, Error* error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!as(device, kDevice, "device"))
        return nullptr;
    // Recorded before the scripted failure is looked at, so a test can check the options and text
    // of a compile that fails.
    m_counters.lastFastMath = options.fastMath;
    m_counters.lastSource = source ? source : "";
    if (failCompile.on) {
        if (error)
            *error = failCompile.description;
        return nullptr;
    }
    // A different text is noted as a fault, but the library is still made and the caller goes on.
    if (m_counters.lastSource != kVodivoMetalSrc)
        fault("compiled a text other than the embedded Metal text");
    ++m_counters.compiles;
    Object* lib = make(kLibrary);
    lib->device = static_cast<Object*>(device);
    return lib;
}

StandinMetal::Handle StandinMetal::newFunctionWithName(Handle library, const char* name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!as(library, kLibrary, "library"))
        return nullptr;
    const bool levels = std::strcmp(name, "vodivoLevelsKernel") == 0;
    // An unknown name gives null without a fault, as does missingFunction for either kernel: the
    // back-end is meant to handle a null function.
    if (missingFunction || (!levels && std::strcmp(name, "vodivoLensKernel") != 0))
        return nullptr;
    ++m_counters.functions;
    Object* f = make(kFunction);
    // Passed on to the pipeline, where commit uses it to tell a levels dispatch from a lens
    // dispatch.
    f->levels = levels;
    return f;
}

StandinMetal::Handle StandinMetal::newComputePipelineState(Handle device, Handle function, Error* error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stops at the first bad handle, so a bad device hides a bad function.
    if (!as(device, kDevice, "device") || !as(function, kFunction, "function"))
        return nullptr;
    if (failPipeline.on) {
        if (error)
            *error = failPipeline.description;
        return nullptr;
    }
    ++m_counters.pipelines;
    Object* p = make(kPipeline);
    p->device = static_cast<Object*>(device);
    p->levels = static_cast<Object*>(function)->levels;
    // Copied when the pipeline is made, so changing executionWidth or maxThreads later affects
    // only new pipelines.
    p->width = executionWidth;
    p->maxThreads = maxThreads;
    return p;
}

StandinMetal::Handle StandinMetal::newBufferWithBytes(Handle device, const void* bytes, size_t length,
                                                       uint64_t options)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // failTableBuffer gives null without a fault, standing for an allocation that failed.
    if (!as(device, kDevice, "device") || failTableBuffer)
        return nullptr;
    if (options != 0)
        fault("table buffer with options other than the default shared storage");
    if (length % sizeof(float) != 0)
        fault("buffer length is not whole floats");
    ++m_counters.tableBuffers;
    Object* b = make(kBuffer);
    b->device = static_cast<Object*>(device);
    b->floats.resize(length / sizeof(float));
    // The bytes are copied, so the caller's memory is not needed after the call.
    std::memcpy(b->floats.data(), bytes, length);
    return b;
}

StandinMetal::Handle StandinMetal::newBufferWithLength(Handle device, size_t length, uint64_t options)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!as(device, kDevice, "device") || failLevelBuffer)
        return nullptr;
    // Metal's resource options hold the storage mode from bit 4 up, and private is mode 2, so the
    // expected value is 32.
    if (options != (2u << 4))
        fault("level buffer in a storage mode other than private");
    if (length == 0 || length % sizeof(float) != 0)
        fault("level buffer length is not whole floats");
    ++m_counters.levelBuffers;
    Object* b = make(kBuffer);
    b->device = static_cast<Object*>(device);
    // The mark that commit demands of a level buffer and release accepts as the back-end's own.
    b->levels = true;
    // Private storage starts with whatever the GPU left there.
    b->floats.assign(length / sizeof(float), -12345.0f);
    return b;
}

uint64_t StandinMetal::threadExecutionWidth(Handle pipeline)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object* p = as(pipeline, kPipeline, "pipeline");
    return p ? p->width : 0;
}

uint64_t StandinMetal::maxTotalThreadsPerThreadgroup(Handle pipeline)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object* p = as(pipeline, kPipeline, "pipeline");
    return p ? p->maxThreads : 0;
}

void StandinMetal::setLabel(Handle commandBuffer, const char* label)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Object* c = as(commandBuffer, kCommandBuffer, "command buffer"))
        c->label = label;
}

StandinMetal::Handle StandinMetal::computeCommandEncoder(Handle commandBuffer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object* c = as(commandBuffer, kCommandBuffer, "command buffer");
    if (!c)
        return nullptr;
    // The new encoder replaces the old one even after the fault, so commit sees only the
    // dispatches of the last.
    if (c->encoder)
        fault("a second encoder on one command buffer");
    c->encoder = make(kEncoder);
    return c->encoder;
}

void StandinMetal::setComputePipelineState(Handle encoder, Handle pipeline)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object* e = as(encoder, kEncoder, "encoder");
    Object* p = as(pipeline, kPipeline, "pipeline");
    // A refused handle is stored as null, which clears an earlier pipeline; commit then rejects
    // the dispatch.
    if (e)
        e->bound.pipeline = p;
}

void StandinMetal::setBuffer(Handle encoder, Handle buffer, uint64_t offset, uint64_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object* e = as(encoder, kEncoder, "encoder");
    Object* b = nullptr;
    // With acceptHostMemory an address that is not one of our objects is wrapped in a new buffer
    // record. Ownership is asked first, so real handles still go through the check for a live
    // buffer.
    if (acceptHostMemory && !owns(buffer)) {
        b = make(kBuffer);
        b->hostMemory = static_cast<float*>(buffer);
    } else {
        b = as(buffer, kBuffer, "buffer");
    }
    if (!e || !b)
        return;
    // Index 2 belongs to the block, which must come through setBytes. The test also keeps index
    // within the array of five.
    if (offset != 0 || index > 4 || index == 2)
        return fault("buffer bound at an offset or at an index other than 0, 1, 3, 4");
    e->bound.buffers[index] = b;
}

void StandinMetal::setBytes(Handle encoder, const void* bytes, uint64_t length, uint64_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object* e = as(encoder, kEncoder, "encoder");
    if (!e)
        return;
    if (index != 2 && index != 4)
        return fault("bytes bound at an index other than 2, 4");
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Copied at the call, as Metal does, so the caller may pass a local variable and change it
    // before the next dispatch.
    e->bound.bytes[index].assign(p, p + length);
}

void StandinMetal::dispatchThreadgroups(Handle encoder, VodivoMetalSize groups, VodivoMetalSize threadsPerGroup)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Object* e = as(encoder, kEncoder, "encoder");
    if (!e)
        return;
    if (e->ended)
        fault("a dispatch after the end of encoding");
    // The snapshot lets one encoder serve several passes: pass 1 bound and dispatched, then pass 2
    // bound and dispatched, leaves two entries with different numbers. A dispatch after the end is
    // a fault but is still added.
    e->dispatches.push_back(Dispatch{e->bound, groups, threadsPerGroup});
    m_counters.lastGroups = groups;
    m_counters.lastThreads = threadsPerGroup;
}

void StandinMetal::endEncoding(Handle encoder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Object* e = as(encoder, kEncoder, "encoder"))
        e->ended = true;
}

// Tells kinds apart by what the back-end created for itself: libraries, functions, pipelines and
// level buffers may be released. Devices, queues, command buffers, encoders and other buffers
// count as faults.
void StandinMetal::release(Handle object)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* o = static_cast<Object*>(object);
    if (!o || o->released) {
        fault("released a null or released object");
        return;
    }
    if (o->kind == kLibrary)
        ++m_counters.releasedLibraries;
    else if (o->kind == kFunction)
        ++m_counters.releasedFunctions;
    else if (o->kind == kPipeline)
        ; // a pipeline made alone, its partner failed
    else if (o->kind == kBuffer && o->levels)
        ++m_counters.releasedBuffers;
    else
        fault("released an object the back-end does not own");
    // The record and its floats stay, so a buffer released after encoding can still be read by
    // commit, much as a Metal command buffer keeps its resources. Binding it again is a fault.
    o->released = true;
}

// Checks every dispatch first and runs them only if all pass. A fault part way leaves the earlier
// dispatches counted but nothing executed.
void StandinMetal::commit(Handle commandBuffer)
{
    // Filled under the lock and run after it is dropped, so the kernels do not hold up other
    // calls.
    std::vector<Dispatch> work;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Object* c = as(commandBuffer, kCommandBuffer, "command buffer");
        if (!c)
            return;
        if (c->committed)
            return fault("committed twice");
        // Set before the checks, so a commit that fails them still counts and a second try is
        // reported as a repeat.
        c->committed = true;
        ++m_counters.commits;
        m_counters.lastLabel = c->label;
        Object* e = c->encoder;
        if (!e || !e->ended || e->dispatches.empty())
            return fault("committed without a finished dispatch");
        // The levels passes have to come before the lens that reads them, so the lens must close
        // the list.
        if (e->dispatches.back().bound.pipeline == nullptr || e->dispatches.back().bound.pipeline->levels)
            return fault("the last dispatch is not the lens");
        for (const Dispatch& d : e->dispatches) {
            const Bindings& b = d.bound;
            if (!b.pipeline)
                return fault("a dispatch without a pipeline");
            Object* table = b.buffers[3];
            const size_t tableFloats = static_cast<size_t>(VODIVO_LUT_VALUES);
            // The size is tested first, so memcmp never reads past the buffer.
            if (!table || table->floats.size() != tableFloats ||
                std::memcmp(table->floats.data(), vodivoLutFloats(), tableFloats * sizeof(float)) != 0)
                return fault("buffer 3 is not the film-stock table");
            if (!b.buffers[0] || !b.buffers[1] || b.bytes[2].size() != sizeof(VodivoGPUParams))
                return fault("source, destination or block missing");
            VodivoGPUParams block{};
            std::memcpy(&block, b.bytes[2].data(), sizeof block);
            const size_t levelFloats = vodivo_cpu::vodivoLevelFloats(block, block.sw, block.sh);
            // A levels pass writes through buffer 1, while the lens reads through buffer 4.
            Object* levels = b.pipeline->levels ? b.buffers[1] : b.buffers[4];
            // At least one float is asked for even when the block needs none, since a length of 0
            // is a fault in newBufferWithLength. A lens without levels thus still binds a small
            // level buffer.
            if (!levels || !levels->levels || levels->floats.size() < std::max<size_t>(levelFloats, 1))
                return fault("no level buffer of the block's size");
            // Empty slots are skipped, as a levels pass may leave 4 unbound. Wrapped host memory
            // has no device to compare.
            for (Object* buffer : {b.buffers[0], b.buffers[1], b.buffers[3], b.buffers[4]})
                if (buffer && !buffer->hostMemory && buffer->device != b.pipeline->device)
                    return fault("a buffer of another device");
            auto holds = [](const Object* o, size_t floats) { return o->hostMemory || o->floats.size() >= floats; };
            // Four floats a pixel: a 640 x 360 source needs 921600 floats.
            if (!holds(b.buffers[0], static_cast<size_t>(block.sw) * block.sh * 4))
                return fault("source buffer smaller than the block's geometry");
            if (b.pipeline->levels) {
                int pass = 0;
                // Bytes never bound have size 0 and are caught here too, before the number is
                // copied out.
                if (b.bytes[4].size() != sizeof pass)
                    return fault("levels pass without its number");
                std::memcpy(&pass, b.bytes[4].data(), sizeof pass);
                // Passes count from 1 up to and including the number the CPU build gives for this
                // block.
                if (pass < 1 || pass > vodivo_cpu::vodivoLevelPasses(block, block.sw, block.sh))
                    return fault("a levels pass the block does not have");
                ++m_counters.levelDispatches;
            } else {
                if (!holds(b.buffers[1], static_cast<size_t>(block.dw) * block.dh * 4))
                    return fault("image buffers smaller than the block's geometry");
                ++m_counters.lensDispatches;
            }
        }
        // Tested after the checks and counts, so a sizing test still gets its faults and numbers
        // without the cost of a render.
        if (!execute)
            return;
        work = e->dispatches;
    }
    auto data = [](Object* o) { return o->hostMemory ? o->hostMemory : o->floats.data(); };
    for (const Dispatch& d : work) {
        const Bindings& b = d.bound;
        VodivoGPUParams block{};
        std::memcpy(&block, b.bytes[2].data(), sizeof block);
        const float* src = data(b.buffers[0]);
        // Converted afresh for each dispatch, as each may bind its own source and block.
        vodivo_test::CpuSource tex = vodivo_test::makeCpuSource(src, block.sw, block.sh);
        Object* levels = b.pipeline->levels ? b.buffers[1] : b.buffers[4];
        // Levels are read from the bound buffer itself, so a pass sees what earlier dispatches
        // wrote and the lens sees the finished levels. This relies on running in the order of
        // encoding.
        tex.tex.levels = data(levels);
        tex.tex.levelFloats = levels->floats.size();
        int pass = 0;
        if (b.pipeline->levels)
            std::memcpy(&pass, b.bytes[4].data(), sizeof pass);
        // Only width and height are walked; the depth of groups and threads is not used.
        for (uint64_t gy = 0; gy < d.groups.height; ++gy)
            for (uint64_t gx = 0; gx < d.groups.width; ++gx)
                for (uint64_t ty = 0; ty < d.threads.height; ++ty)
                    for (uint64_t tx = 0; tx < d.threads.width; ++tx) {
                        // Group 3 of width 32, thread 7, gives x = 103. Positions past the
                        // destination, from a grid rounded up to whole groups, are dropped in
                        // runEntry.
                        const long long x = static_cast<long long>(gx * d.threads.width + tx);
                        const long long y = static_cast<long long>(gy * d.threads.height + ty);
                        if (b.pipeline->levels)
                            vodivo_cpu::vodivoBuildLevelTexel(block, tex.tex, data(levels), pass,
                                                              static_cast<int>(x), static_cast<int>(y));
                        else
                            vodivo_test::runEntry(src, data(b.buffers[1]), block, tex.tex, x, y);
                    }
    }
}
