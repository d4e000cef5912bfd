// SPDX-License-Identifier: Apache-2.0
// Stand-ins for the instance, the clocks and the monitor, shared by the unit tests.
#pragma once

#include "model/surface.h"
#include "q9effect.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>
#include <unistd.h>

/// Parameters in maps by script name, every call recorded as a short text ("setD
/// defocus 1.000", "setC lensSel 3", "begin", "end"). Thread-safe: the monitor renders
/// elsewhere.
class FakeHost : public Q9Effect {
public:
    // The payload behind the opaque pointer from snapshot(). renderSnapshot() casts back to it
    // unchecked, so it must only be given pointers that snapshot() made.
    struct Snap {
        int id;
        bool draft;
    };

    FakeHost() {
        doubles = {{"intensity", 1.0}, {"globalMix", 1.0}, {"tstop", 2.0},   {"defocus", 0.0},
                   {"swirl", 1.0},     {"softness", 1.0},  {"flare", 0.0},   {"bokehBright", 1.0},
                   {"grain", 0.0},     {"halation", 0.0},  {"mist", 0.0},    {"bloom", 0.0},
                   {"print", 0.0}};
        // Copied once here, so later set() or setD() calls change the current value but not what
        // defD() returns.
        defaults = doubles;
        choices = {{"lensSel", 0}, {"stock", 0}, {"viewMode", 0}};
    }

    /// The script name of an id ("" for none).
    static std::string nameOf(VodivoParamId p) {
        const VodivoParamSpec* spec = vodivoSpec(p);
        return spec ? std::string(spec->name) : std::string();
    }

    // The name is looked up before the lock is taken; an unknown name still counts as a read and
    // gives 0.
    double getD(VodivoParamId p) override {
        const std::string name = nameOf(p);
        std::lock_guard<std::mutex> l(m);
        ++reads;
        auto it = doubles.find(name);
        return it == doubles.end() ? 0.0 : it->second;
    }
    void setD(VodivoParamId p, double v) override {
        const std::string name = nameOf(p);
        std::lock_guard<std::mutex> l(m);
        char buf[96];
        std::snprintf(buf, sizeof buf, "setD %s %.3f", name.c_str(), v);
        calls.push_back(buf);
        // The call is logged either way, but only names already in the map are stored. The log
        // rounds to three decimals while the map keeps the full value: 0.12345 is logged as 0.123.
        if (doubles.count(name)) doubles[name] = v;
    }
    double defD(VodivoParamId p) override {
        const std::string name = nameOf(p);
        std::lock_guard<std::mutex> l(m);
        auto it = defaults.find(name);
        return it == defaults.end() ? 0.0 : it->second;
    }
    int getC(VodivoParamId p) override {
        const std::string name = nameOf(p);
        std::lock_guard<std::mutex> l(m);
        ++reads;
        auto it = choices.find(name);
        return it == choices.end() ? 0 : it->second;
    }
    void setC(VodivoParamId p, int index) override {
        const std::string name = nameOf(p);
        std::lock_guard<std::mutex> l(m);
        calls.push_back("setC " + name + " " + std::to_string(index));
        if (choices.count(name)) choices[name] = index;
    }
    void beginEdit() override {
        std::lock_guard<std::mutex> l(m);
        calls.push_back("begin");
        ++depth;
    }
    void endEdit() override {
        std::lock_guard<std::mutex> l(m);
        calls.push_back("end");
        --depth;
    }
    // Captures only a running id and the draft flag, no parameter values. Ids start at 1, so the
    // first snapshot renders with 0.1 in the first channel.
    std::shared_ptr<void> snapshot(bool draft) override {
        std::lock_guard<std::mutex> l(m);
        ++snapshots;
        return std::make_shared<Snap>(Snap{++snapId, draft});
    }
    /// Fills every pixel with (id / 10, 0.5, draft ? 1 : 0), checking the generation
    /// before each row like the instance; rowDelay slows it down, gate holds it.
    bool renderSnapshot(const std::shared_ptr<void>& snap, const float* src, int w, int h, float* dst,
                        const std::atomic<int>* generation, int expected) override {
        const Snap* s = static_cast<const Snap*>(snap.get());
        renders.fetch_add(1);
        // Raised before the gate, so a test can wait for inside to leave 0 and know that a render
        // is in progress even while the gate holds it.
        inside.fetch_add(1);
        {
            std::unique_lock<std::mutex> l(gateMutex);
            gateCv.wait(l, [&] { return gateOpen; });
        }
        bool ok = true;
        for (int y = 0; y < h; ++y) {
            // Checked before the row's delay, so a generation change stops the render within about
            // one row; a change during the last row goes unnoticed and the render still counts as
            // completed.
            if (generation->load() != expected) {
                ok = false;
                break;
            }
            if (rowDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rowDelayMs));
            for (int x = 0; x < w; ++x) {
                // Rows are packed, three floats per pixel: with w = 64, pixel x = 3 of row y = 2
                // starts at (128 + 3) * 3 = 393. The size_t casts keep the product out of int
                // range limits.
                float* p = dst + (size_t(y) * size_t(w) + size_t(x)) * 3;
                p[0] = float(s->id) / 10.0f;
                p[1] = 0.5f;
                p[2] = s->draft ? 1.0f : 0.0f;
            }
        }
        inside.fetch_sub(1);
        if (ok) {
            // Stored before completed is raised, so a test that waits for the count then reads the
            // flag of a finished render.
            lastCompletedDraft.store(s->draft);
            completed.fetch_add(1);
        }
        return ok;
    }

    // Holds renders that reach the gate from now on; one already past it runs on.
    void closeGate() {
        std::lock_guard<std::mutex> l(gateMutex);
        gateOpen = false;
    }
    void openGate() {
        {
            std::lock_guard<std::mutex> l(gateMutex);
            gateOpen = true;
        }
        gateCv.notify_all();
    }

    std::vector<std::string> takeCalls() {
        std::lock_guard<std::mutex> l(m);
        std::vector<std::string> out;
        // Taking and emptying the log under one lock means that no call made meanwhile is lost or
        // returned twice.
        out.swap(calls);
        return out;
    }
    std::vector<std::string> callsNow() {
        std::lock_guard<std::mutex> l(m);
        return calls;
    }
    double value(const std::string& n) {
        std::lock_guard<std::mutex> l(m);
        // Indexing adds a missing name with value 0, after which setD() stores to it too.
        return doubles[n];
    }
    int choice(const std::string& n) {
        std::lock_guard<std::mutex> l(m);
        return choices[n];
    }
    void set(const std::string& n, double v) {
        std::lock_guard<std::mutex> l(m);
        // Goes around the log, so a test's own setup does not show up among the recorded calls.
        doubles[n] = v;
    }
    void setChoice(const std::string& n, int v) {
        std::lock_guard<std::mutex> l(m);
        choices[n] = v;
    }

    // Guards the maps, the call log and the plain counters. renderSnapshot() never takes it, so
    // parameter calls go on while a render is held or slow.
    std::mutex m;
    std::map<std::string, double> doubles, defaults;
    std::map<std::string, int> choices;
    std::vector<std::string> calls;
    int depth = 0;
    long reads = 0;
    int snapId = 0;
    int snapshots = 0;
    std::atomic<int> renders{0}, completed{0}, inside{0};
    std::atomic<bool> lastCompletedDraft{false};
    int rowDelayMs = 0;

    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool gateOpen = true;
};

/// Clocks the test sets by hand; media() also advances by `step` on every read.
class FakeClock : public q9::UnitClock {
public:
    double media() override {
        // Returns the time before advancing: with step 0.5 the first reads give 1000.0, then
        // 1000.5.
        double t = mediaNow;
        mediaNow += step;
        return t;
    }
    double wall() override { return wallNow; }
    double mediaNow = 1000.0;
    double step = 0.0;
    double wallNow = 5000.0;
};

class FakePreview : public q9::PreviewPort {
public:
    void renderDraft(bool wantDraft) override { requests.push_back(wantDraft); }
    bool isDraft() const override { return draft; }
    std::vector<bool> requests;
    bool draft = false;
};

/// Path of a fresh file name in the test's temporary folder.
inline std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. The process id in the name keeps test processes
    // running at once apart, but the same name within one process gives the same path.
    std::string base = dir && *dir ? dir : "/tmp";
    return base + "/dovedadi_test_" + std::to_string(::getpid()) + "_" + name;
}
