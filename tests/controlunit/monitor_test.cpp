// SPDX-License-Identifier: Apache-2.0
// The monitor's request, job and delivery rules: the newest request wins, requests
// without an instance or a frame do nothing, deliveries after a stop are dropped.
// Deliveries are posted to a queue the test runs by hand, standing in for the UI
// thread.
#include "draw/cairo_canvas.h"
#include "fakes.h"
#include "monitor.h"
#include "discard_log.h"
#include "q9log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace q9;

namespace {

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override { q9logSetPath(logPath.c_str()); }
    void TearDown() override {
        if (preview) preview->stopAndWait();
        q9logSetPath(dovedadi::test::kDiscardedLog);
        std::remove(logPath.c_str());
    }

    void make(int w, int h) {
        frame.assign(size_t(w) * size_t(h) * 3, 0.5f);
        preview = std::make_shared<KDLensPreview>(
            ref,
            [this](std::function<void()> fn) {
                std::lock_guard<std::mutex> l(postedLock);
                posted.push_back(std::move(fn));
            },
            clock);
        preview->setSources(frame.data(), w, h);
        preview->setOnPicture([this] { ++pictures; });
    }
    /// Waits until n deliveries are posted (the queue has handed them over).
    void awaitPosted(size_t n) {
        for (int i = 0; i < 5000; ++i) {
            {
                std::lock_guard<std::mutex> l(postedLock);
                if (posted.size() >= n) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "no delivery";
    }
    size_t runPosted() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> l(postedLock);
            now.swap(posted);
        }
        for (auto& fn : now) fn();
        return now.size();
    }
    /// Red channel of the picture on show, which the fake sets to snapshot id / 10.
    int shownRed() {
        if (!preview->image()) return -1;
        OffscreenCanvas c(2, 2);
        c.drawImage(*preview->image(), 0, 0, 2, 2, false);
        return c.pixel(1, 1).r;
    }
    std::string log() {
        std::ifstream in(logPath);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string logPath = tempPath("monitor.log");
    FakeHost host;
    FakeClock clock;
    std::shared_ptr<EffectLink> ref = std::make_shared<EffectLink>(&host);
    std::vector<float> frame;
    std::shared_ptr<KDLensPreview> preview;
    std::mutex postedLock;
    std::vector<std::function<void()>> posted;
    int pictures = 0;
};

TEST(MonitorConversion, Bytes) {
    EXPECT_EQ(monitorByte(1.2f), 255);
    EXPECT_EQ(monitorByte(-0.1f), 0);
    EXPECT_EQ(monitorByte(0.5f), 128) << "127.5 rounds away from zero";
    EXPECT_EQ(monitorByte(NAN), 255);
    EXPECT_EQ(monitorByte(INFINITY), 255);
    EXPECT_EQ(monitorByte(-INFINITY), 0);
    EXPECT_EQ(monitorByte(0.0f), 0);
    EXPECT_EQ(monitorByte(1.0f), 255);
    EXPECT_EQ(monitorByte(0.5f / 255.0f), 1);
}

// A 1920 x 1080 frame: final pictures 960 x 540, drafts 480 x 270, each logged.
TEST_F(MonitorTest, SizesAndLog) {
    make(1920, 1080);
    EXPECT_EQ(preview->fullWidth(), 960);
    EXPECT_EQ(preview->halfHeight(), 270);
    EXPECT_FALSE(preview->isDraft());
    preview->renderDraft(false);
    awaitPosted(1);
    runPosted();
    ASSERT_NE(preview->image(), nullptr);
    EXPECT_EQ(preview->image()->width(), 960);
    EXPECT_FALSE(preview->isDraft());
    preview->renderDraft(true);
    awaitPosted(1);
    runPosted();
    EXPECT_EQ(preview->image()->width(), 480);
    EXPECT_EQ(preview->image()->height(), 270);
    EXPECT_TRUE(preview->isDraft());
    EXPECT_EQ(pictures, 2);
    std::string l = log();
    EXPECT_NE(l.find("monitor final 960x540 "), std::string::npos) << l;
    EXPECT_NE(l.find("monitor draft 480x270 "), std::string::npos) << l;
}

// Two requests in a row: the first render stops (or never starts), only the second
// picture is delivered and shown.
TEST_F(MonitorTest, NewestRequestWins) {
    make(64, 36);
    host.closeGate();
    preview->renderDraft(false); // snapshot 1
    while (host.inside.load() == 0) std::this_thread::yield();
    preview->renderDraft(false); // snapshot 2
    EXPECT_EQ(preview->generation(), 2);
    host.openGate();
    awaitPosted(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runPosted(), 1u);
    EXPECT_EQ(shownRed(), 51) << "snapshot 2 (0.2 -> 51)";
    EXPECT_EQ(host.completed.load(), 1);
}

// A request with no instance or no frame leaves the generation alone.
TEST_F(MonitorTest, RequestsThatDoNothing) {
    make(0, 0);
    preview->renderDraft(false);
    preview->renderDraft(true);
    EXPECT_EQ(preview->generation(), 0);
    EXPECT_EQ(host.snapshots, 0);

    make(64, 36);
    ref->clearEffect(); // raises the generation once, to stop renders in flight
    int gen = preview->generation();
    preview->renderDraft(false);
    EXPECT_EQ(preview->generation(), gen);
    EXPECT_EQ(host.snapshots, 0);
}

// A 2000 x 4 frame has a full source (1000 x 2) but a half source of no rows, so a
// draft request finds nothing to render.
TEST_F(MonitorTest, DraftWithoutHalfRows) {
    make(2000, 4);
    EXPECT_EQ(preview->halfWidth(), 400);
    EXPECT_EQ(preview->halfHeight(), 0);
    preview->renderDraft(true);
    EXPECT_EQ(preview->generation(), 0);
    preview->renderDraft(false);
    awaitPosted(1);
    runPosted();
    ASSERT_NE(preview->image(), nullptr);
    EXPECT_EQ(preview->image()->width(), 1000);
    EXPECT_EQ(preview->image()->height(), 2);
}

// A delivery arriving after stopAndWait is dropped, and requests then do nothing.
TEST_F(MonitorTest, DeliveryAfterStopIsDropped) {
    make(64, 36);
    preview->renderDraft(false);
    awaitPosted(1);
    preview->stopAndWait();
    runPosted();
    EXPECT_EQ(preview->image(), nullptr);
    EXPECT_EQ(pictures, 0);
    int gen = preview->generation();
    preview->renderDraft(false);
    EXPECT_EQ(preview->generation(), gen);
}

// A delivery for a preview that is gone does nothing.
TEST_F(MonitorTest, DeliveryAfterPreviewGone) {
    make(64, 36);
    preview->renderDraft(false);
    awaitPosted(1);
    preview.reset();
    EXPECT_EQ(runPosted(), 1u);
}

// Out-of-range pixels from the render reach the picture clamped.
TEST_F(MonitorTest, PictureIsTheRender) {
    make(8, 4);
    preview->renderDraft(false);
    awaitPosted(1);
    runPosted();
    EXPECT_EQ(shownRed(), 26) << "snapshot 1 (0.1 -> 25.5 -> 26)";
}

} // namespace
