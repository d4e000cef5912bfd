// SPDX-License-Identifier: Apache-2.0
// The monitor: the grabbed frame through the effect's current parameters. Each
// request snapshots the parameters on the UI thread and renders on a serial
// background queue; a generation count lets only the newest request's picture
// through and stops outdated renders within a row. The instance is reached only
// through the unit's EffectLink, so a detached instance is never entered, not even by
// a job already queued or running.
#pragma once

#include "draw/canvas.h"
#include "model/effect_link.h"
#include "model/surface.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace q9 {

class SerialQueue;

/// Reduces an RGB frame by an integer box filter so that it is at most limit
/// pixels wide (only the width decides); out is oh x ow x 3, empty when either is 0.
void shrink(const float* source, int w, int h, int limit, std::vector<float>& out, int& ow, int& oh);

/// One channel to 8 bits: clamp to [0, 1] (NaN reads as 1), scale by 255 and round
/// halves away from zero.
uint8_t monitorByte(float v);

class KDLensPreview final : public PreviewPort, public std::enable_shared_from_this<KDLensPreview> {
public:
    /// Hands work to the UI thread (deliveries); called from the queue's thread.
    using Poster = std::function<void(std::function<void()>)>;

    KDLensPreview(std::shared_ptr<EffectLink> ref, Poster toMain, UnitClock& clock);
    ~KDLensPreview() override;

    /// The grabbed frame (RGB, top-down), reduced to at most 1024 and 480 pixels
    /// wide. Null or an empty size leaves the monitor without a picture.
    void setSources(const float* frame, int w, int h);

    void renderDraft(bool draft) override;
    bool isDraft() const override { return m_isDraft; }
    /// Cancels outstanding work, waits for it, and forgets the instance.
    void stopAndWait();

    /// Paints the monitor at W x H points.
    void draw(Canvas& c, double W, double H);
    /// Called on the UI thread when a new picture is on show.
    void setOnPicture(std::function<void()> redraw) { m_onPicture = std::move(redraw); }

    const Image* image() const { return m_image.get(); }
    int generation() const { return m_gen.load(); }
    int fullWidth() const { return m_fw; }
    int fullHeight() const { return m_fh; }
    int halfWidth() const { return m_hw; }
    int halfHeight() const { return m_hh; }

private:
    void job(const std::shared_ptr<EffectLink>& ref, const std::shared_ptr<void>& params, const float* source, int my,
             int w, int h, bool draft);
    void deliver(int my, std::shared_ptr<Image> picture, bool draft);

    std::shared_ptr<EffectLink> m_ref; // null once stopped
    std::vector<float> m_srcFull, m_srcHalf;
    int m_fw = 0, m_fh = 0, m_hw = 0, m_hh = 0;
    std::shared_ptr<Image> m_image;
    std::atomic<int> m_gen{0};
    std::unique_ptr<SerialQueue> m_queue; // with its group: made by the first request
    bool m_isDraft = false;
    Poster m_toMain;
    UnitClock& m_clock;
    std::function<void()> m_onPicture;
};

} // namespace q9
