// SPDX-License-Identifier: Apache-2.0
// The suites answered directly: properties, unknown names, the multi-thread suite on
// the pool, memory and messages.
#include "host/host.h"
#include "host/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace dovedadi::host;

namespace {

// The cast checks nothing, so T has to match the suite name and version passed in; a null answer
// stays null.
template <typename T>
const T* suite(Host& host, const char* name, int version)
{
    return static_cast<const T*>(host.fetchSuite(name, version));
}

} // namespace

TEST(Suites, KnownAndUnknownSuites)
{
    Host host;
    struct Case {
        const char* name;
        int version;
        bool known;
    } cases[] = {
        {kOfxPropertySuite, 1, true},     {kOfxImageEffectSuite, 1, true}, {kOfxParameterSuite, 1, true},
        {kOfxMemorySuite, 1, true},       {kOfxMultiThreadSuite, 1, true}, {kOfxMessageSuite, 1, true},
        {kOfxMessageSuite, 2, true},      {kOfxPropertySuite, 2, false},   {"OfxInteractSuite", 1, false},
        {"OfxProgressSuite", 1, false},   {"", 1, false},
    };
    for (auto& c : cases)
        EXPECT_EQ(host.fetchSuite(c.name, c.version) != nullptr, c.known) << c.name << " v" << c.version;
    // The C entry point must hand out the very same table as propertySuiteV1(), not a copy with
    // equal contents.
    EXPECT_EQ(host.ofxHost()->fetchSuite(host.ofxHost()->host, kOfxPropertySuite, 1), propertySuiteV1());
    // This is set only after the loop, because it makes a suite that the table above expects to
    // find answer null.
    host.faults().missingSuites = {kOfxMultiThreadSuite};
    EXPECT_EQ(host.fetchSuite(kOfxMultiThreadSuite, 1), nullptr);
}

TEST(Suites, PropertyAnswers)
{
    Host host;
    auto* ps = suite<OfxPropertySuiteV1>(host, kOfxPropertySuite, 1);
    PropertySet set("test");
    set.addInt("fixed", {1, 2});
    set.addDouble("real", {0.5});
    set.addString("list", {"a"}, true);
    OfxPropertySetHandle h = set.handle();
    int i = 0;
    double d = 0;
    char* s = nullptr;
    // The calls in the got column run while the array is being built, from top to bottom, so later
    // rows see what earlier rows wrote. Inserting or reordering rows can therefore change results.
    struct Case {
        const char* what;
        OfxStatus got;
        OfxStatus expected;
    } cases[] = {
        {"unknown get", ps->propGetInt(h, "nope", 0, &i), kOfxStatErrUnknown},
        {"unknown set", ps->propSetInt(h, "nope", 0, 1), kOfxStatErrUnknown},
        {"bad index", ps->propGetInt(h, "fixed", 2, &i), kOfxStatErrBadIndex},
        {"negative index", ps->propGetInt(h, "fixed", -1, &i), kOfxStatErrBadIndex},
        {"fixed set past end", ps->propSetInt(h, "fixed", 2, 5), kOfxStatErrBadIndex},
        {"wrong type", ps->propGetString(h, "fixed", 0, &s), kOfxStatErrValue},
        {"int into double", ps->propSetInt(h, "real", 0, 3), kOfxStatOK},
        {"variable grows", ps->propSetString(h, "list", 3, "d"), kOfxStatOK},
        {"null handle", ps->propGetInt(nullptr, "fixed", 0, &i), kOfxStatErrBadHandle},
        {"get", ps->propGetDouble(h, "real", 0, &d), kOfxStatOK},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    // The value is 3.0 and not the initial 0.5: the integer set was converted to double, and the
    // "get" row ran after it.
    EXPECT_EQ(d, 3.0);
    int dim = 0;
    EXPECT_EQ(ps->propGetDimension(h, "list", &dim), kOfxStatOK);
    // Setting index 3 on a list of one element makes it four long, so the two skipped slots count
    // as well.
    EXPECT_EQ(dim, 4);
    EXPECT_EQ(set.getStrings("list"), (std::vector<std::string>{"a", "", "", "d"}));
    // Reset brings back the value given to addString and also undoes the growth, from four
    // elements to one.
    EXPECT_EQ(ps->propReset(h, "list"), kOfxStatOK);
    EXPECT_EQ(set.getStrings("list"), std::vector<std::string>{"a"});
    int both[2] = {0, 0};
    EXPECT_EQ(ps->propGetIntN(h, "fixed", 2, both), kOfxStatOK);
    EXPECT_EQ(both[1], 2);
    // Three values are asked of a property that holds two. The count is refused as a bad index.
    EXPECT_EQ(ps->propGetIntN(h, "fixed", 3, both), kOfxStatErrBadIndex);
    // The name was asked for twice, once by a get and once by a set, but it is listed once.
    EXPECT_EQ(set.unknownNames(), std::vector<std::string>{"nope"});
    // Strings handed out stay put while the list grows.
    char* first = nullptr;
    ASSERT_EQ(ps->propGetString(h, "list", 0, &first), kOfxStatOK);
    // The list grows from one element to 100, one index at a time, while the pointer taken above
    // is still held.
    for (int k = 1; k < 100; ++k)
        ps->propSetString(h, "list", k, "grow");
    EXPECT_STREQ(first, "a");
}

TEST(Suites, HostPropertiesAPluginReads)
{
    Host host;
    PropertySet& p = host.props();
    EXPECT_EQ(p.getString(kOfxPropType), kOfxTypeImageEffectHost);
    EXPECT_EQ(p.getString(kOfxPropName), "com.dovedadi.host");
    EXPECT_EQ(p.getInt(kOfxImageEffectPropSupportsMultiResolution), 1);
    EXPECT_EQ(p.getStrings(kOfxImageEffectPropSupportedComponents),
              (std::vector<std::string>{kOfxImageComponentRGBA, kOfxImageComponentRGB}));
    EXPECT_EQ(p.getString(kOfxImageEffectPropCudaRenderSupported), "false");
}

namespace {
// Shared by all calls of one batch. The mutex guards the containers and max. The indices are a
// multiset so that an index delivered twice shows up as a count of 2 instead of vanishing.
struct Calls {
    std::mutex m;
    std::multiset<unsigned> indices;
    std::set<std::thread::id> threads;
    std::atomic<int> spawned{0};
    std::atomic<int> maxSeen{0};
    unsigned max = 0;
};

void record(unsigned i, unsigned n, void* arg)
{
    auto* c = static_cast<Calls*>(arg);
    auto* mt = multiThreadSuiteV1();
    // 99 lies above every index used in these batches, so a multiThreadIndex that leaves idx
    // untouched fails the comparison below.
    unsigned idx = 99;
    mt->multiThreadIndex(&idx);
    // Calls of one batch can run at the same time and the standard containers do not synchronise
    // inserts, so everything from here on runs under the lock.
    std::lock_guard lock(c->m);
    EXPECT_EQ(idx, i);
    c->indices.insert(i);
    c->threads.insert(std::this_thread::get_id());
    c->max = n;
    if (mt->multiThreadIsSpawnedThread())
        ++c->spawned;
}

// Runs on a worker and starts a second batch of five from there, collected in a local Calls. The
// outer lock is taken only after that batch, so the workers do not hold each other up while
// running theirs.
void nested(unsigned i, unsigned n, void* arg)
{
    auto* c = static_cast<Calls*>(arg);
    Calls inner;
    multiThreadSuiteV1()->multiThread(record, 5, &inner);
    std::lock_guard lock(c->m);
    // The nested batch ran serially, on this very thread.
    EXPECT_EQ(inner.threads.size(), 1u);
    EXPECT_EQ(*inner.threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(inner.indices.size(), 5u);
    unsigned idx = 99;
    multiThreadSuiteV1()->multiThreadIndex(&idx);
    EXPECT_EQ(idx, i); // the worker's own index survives the nested batch
    c->indices.insert(i);
}
} // namespace

// multiThread(f, n) calls f once for every index below n, on spawned threads, and
// returns when all are done; a call from a spawned thread runs serially there.
TEST(Suites, MultiThreadOnThePool)
{
    HostOptions opt;
    // The expected numbers below follow from this 3: the CPU count, the limit on distinct threads,
    // and the batch size used when 0 is passed.
    opt.threads = 3;
    Host host(opt);
    auto* mt = suite<OfxMultiThreadSuiteV1>(host, kOfxMultiThreadSuite, 1);
    unsigned cpus = 0;
    ASSERT_EQ(mt->multiThreadNumCPUs(&cpus), kOfxStatOK);
    EXPECT_EQ(cpus, 3u);
    EXPECT_EQ(mt->multiThreadIsSpawnedThread(), 0);
    // Fewer calls than threads, as many, and more; with 8, at least one thread has to take several
    // indices.
    for (unsigned n : {1u, 3u, 8u}) {
        Calls c;
        ASSERT_EQ(mt->multiThread(record, n, &c), kOfxStatOK);
        EXPECT_EQ(c.indices.size(), n);
        // The size alone would accept 0, 0, 2 for n=3; counting each index also rules out repeats
        // and gaps.
        for (unsigned i = 0; i < n; ++i)
            EXPECT_EQ(c.indices.count(i), 1u) << "n=" << n << " i=" << i;
        EXPECT_EQ(c.spawned.load(), int(n));
        // Only an upper bound can be checked, since one quick thread may take several indices
        // before another gets any.
        EXPECT_LE(c.threads.size(), 3u);
        // The calling thread only waits and takes no share of the work.
        EXPECT_EQ(c.threads.count(std::this_thread::get_id()), 0u);
    }
    Calls zero;
    ASSERT_EQ(mt->multiThread(record, 0, &zero), kOfxStatOK); // 0 asks for the host's count
    EXPECT_EQ(zero.indices.size(), 3u);
    Calls outer;
    ASSERT_EQ(mt->multiThread(nested, 3, &outer), kOfxStatOK);
    EXPECT_EQ(outer.indices.size(), 3u);

    // Concurrent batches from several render threads share the pool.
    std::vector<std::thread> renderers;
    std::atomic<int> total{0};
    for (int r = 0; r < 4; ++r)
        renderers.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                // The batch writes into this local object, which works only because multiThread
                // returns after its last call has finished.
                Calls c;
                mt->multiThread(record, 4, &c);
                total += int(c.indices.size());
            }
        });
    for (auto& t : renderers)
        t.join();
    // Four renderers times 20 batches times 4 indices gives 320; a lost or repeated call would
    // change the sum.
    EXPECT_EQ(total.load(), 4 * 20 * 4);
}

TEST(Suites, MutexesAreRecursiveAndPreLockable)
{
    Host host;
    auto* mt = suite<OfxMultiThreadSuiteV1>(host, kOfxMultiThreadSuite, 1);
    OfxMutexHandle m = nullptr;
    // The second argument creates the mutex already locked once by this thread, so the next lock
    // is the second one.
    ASSERT_EQ(mt->mutexCreate(&m, 1), kOfxStatOK);
    EXPECT_EQ(mt->mutexLock(m), kOfxStatOK); // recursive
    EXPECT_EQ(mt->mutexUnLock(m), kOfxStatOK);
    // One lock is still held here, the one from creation. The try has to come from another thread,
    // because the owner would succeed recursively.
    std::thread other([&] { EXPECT_EQ(mt->mutexTryLock(m), kOfxStatFailed); });
    other.join();
    // Releases the lock from creation, which brings the count to zero and lets the next thread in.
    EXPECT_EQ(mt->mutexUnLock(m), kOfxStatOK);
    std::thread again([&] {
        EXPECT_EQ(mt->mutexTryLock(m), kOfxStatOK);
        EXPECT_EQ(mt->mutexUnLock(m), kOfxStatOK);
    });
    again.join();
    EXPECT_EQ(mt->mutexDestroy(m), kOfxStatOK);
}

TEST(Suites, MemoryBlocksAreTracked)
{
    Host host;
    auto* mem = suite<OfxMemorySuiteV1>(host, kOfxMemorySuite, 1);
    // The counter is static and not tied to this host, so the test compares with a starting value
    // instead of zero.
    int64_t before = Host::memoryBlocksOutstanding();
    void* a = nullptr;
    ASSERT_EQ(mem->memoryAlloc(nullptr, 1000, &a), kOfxStatOK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(Host::memoryBlocksOutstanding(), before + 1);
    EXPECT_EQ(mem->memoryFree(a), kOfxStatOK);
    // The second free must be recognised and refused without counting again; otherwise the total
    // would end one below the start.
    EXPECT_EQ(mem->memoryFree(a), kOfxStatErrBadHandle);
    EXPECT_EQ(Host::memoryBlocksOutstanding(), before);
}

TEST(Suites, MessagesAreKept)
{
    Host host;
    auto* v1 = suite<OfxMessageSuiteV1>(host, kOfxMessageSuite, 1);
    auto* v2 = suite<OfxMessageSuiteV2>(host, kOfxMessageSuite, 2);
    EXPECT_EQ(v1->message(nullptr, kOfxMessageError, "id1", "bad %s %d", "value", 7), kOfxStatOK);
    EXPECT_EQ(v2->setPersistentMessage(nullptr, kOfxMessageWarning, "id2", "%.1f", 2.5), kOfxStatOK);
    // A question returns the default reply instead of kOfxStatOK, yet it is stored like the
    // others, which makes three messages.
    EXPECT_EQ(v2->message(nullptr, kOfxMessageQuestion, "q", "sure?"), kOfxStatReplyDefault);
    // Both suite versions feed one list, kept in the order of the calls.
    auto m = host.messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].type, kOfxMessageError);
    EXPECT_EQ(m[0].text, "bad value 7");
    EXPECT_TRUE(m[1].persistent);
    EXPECT_EQ(m[1].text, "2.5");
}
