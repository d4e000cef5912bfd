// SPDX-License-Identifier: Apache-2.0
#include "monitor.h"

#include "draw/cairo_canvas.h"
#include "draw/monitor.h"
#include "platform/serial_queue.h"
#include "q9log.h"

#include <cmath>

namespace q9 {

// Turns the grabbed frame into two reduced copies, renders one of them through the effect on a
// background queue and brings the picture back to the UI thread for drawing. setSources has to run
// before renderDraft, which returns early without a size. Each accepted request raises m_gen and
// carries the new number along; job checks it before rendering and deliver checks it again before
// showing, so a picture overtaken at either point is dropped. stopAndWait ends the cycle by
// releasing the link.
void shrink(const float* source, int w, int h, int limit, std::vector<float>& out, int& ow, int& oh) {
    out.clear();
    ow = oh = 0;
    if (!source || w <= 0 || h <= 0 || limit <= 0) return;
    int k = int(std::ceil(double(w) / double(limit)));
    // Rounding the factor up keeps the result within limit: 1920 wide with limit 1024 gives 2 and
    // 960 columns, with limit 480 it gives 4 and 480. The divisions below round down, so leftover
    // columns and rows at the right and bottom edges are not sampled.
    int f = k >= 2 ? k : 1;
    ow = w / f;
    oh = h / f;
    out.assign(size_t(oh) * size_t(ow) * 3, 0.0f);
    // A wide frame with fewer rows than f ends here with oh at 0 while ow keeps its value, so
    // callers must test both sizes.
    if (ow <= 0 || oh <= 0) return;
    const float inv = 1.0f / float(f * f);
    const size_t stride = size_t(w) * 3;
    for (int i = 0; i < oh; ++i) {
        for (int j = 0; j < ow; ++j) {
            float sum[3] = {0, 0, 0};
            for (int y = i * f; y < i * f + f; ++y) {
                const float* p = source + size_t(y) * stride + size_t(j) * size_t(f) * 3;
                for (int x = 0; x < f; ++x, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            float* o = out.data() + (size_t(i) * size_t(ow) + size_t(j)) * 3;
            o[0] = sum[0] * inv;
            o[1] = sum[1] * inv;
            o[2] = sum[2] * inv;
        }
    }
}

uint8_t monitorByte(float v) {
    // NaN is the one value unequal to itself. It has to be caught first, since both comparisons
    // below are false for it and converting it to an integer is undefined.
    if (v != v) return 255;
    if (v <= 0.0f) return 0;
    if (v >= 1.0f) return 255;
    return uint8_t(std::floor(double(v) * 255.0 + 0.5));
}

KDLensPreview::KDLensPreview(std::shared_ptr<EffectLink> ref, Poster toMain, UnitClock& clock)
    : m_ref(std::move(ref)), m_toMain(std::move(toMain)), m_clock(clock) {
    // Detaching the instance raises our generation, so a running render stops.
    if (m_ref) m_ref->setCancel(&m_gen);
}

KDLensPreview::~KDLensPreview() {
    m_gen.fetch_add(1);
    if (m_ref) {
        std::lock_guard<std::mutex> lock(m_ref->mutex);
        // Another preview may have registered its own counter since, so only ours is taken out.
        // Left in place, the pointer would outlive m_gen.
        if (m_ref->cancel == &m_gen) m_ref->cancel = nullptr;
    }
}

void KDLensPreview::setSources(const float* frame, int w, int h) {
    try {
        if (frame && w > 0 && h > 0) {
            shrink(frame, w, h, 1024, m_srcFull, m_fw, m_fh);
            shrink(frame, w, h, 480, m_srcHalf, m_hw, m_hh);
            return;
        }
    } catch (const std::exception&) {
        // A frame too large to reduce: the monitor goes without a picture.
    }
    // Also reached when the second reduction throws after the first succeeded; clearing both
    // copies keeps buffers and sizes in step, and zero sizes make renderDraft return early.
    m_srcFull.clear();
    m_srcHalf.clear();
    m_fw = m_fh = m_hw = m_hh = 0;
}

void KDLensPreview::renderDraft(bool draft) {
    if (!m_ref) return;
    const std::vector<float>* src = &m_srcFull;
    int w = m_fw, h = m_fh;
    if (draft && m_hw > 0) src = &m_srcHalf, w = m_hw, h = m_hh;
    if (w <= 0 || h <= 0) return;

    std::shared_ptr<void> params = m_ref->snapshot(draft);
    if (!params) return; // no instance: nothing to render, the generation stays

    if (!m_queue) m_queue = std::make_unique<SerialQueue>("dovedadi.monitor");
    // fetch_add returns the old value, hence the + 1. Raising the count before queuing outdates
    // the earlier jobs at once.
    int my = m_gen.fetch_add(1) + 1;
    auto self = shared_from_this();
    auto ref = m_ref;
    // The job reads this buffer through a bare pointer. The captured self keeps the vectors alive,
    // but setSources must not refill them while a job is outstanding.
    const float* source = src->data();
    m_queue->async([self, ref, params, source, my, w, h, draft] { self->job(ref, params, source, my, w, h, draft); });
}

void KDLensPreview::job(const std::shared_ptr<EffectLink>& ref, const std::shared_ptr<void>& params,
                        const float* source, int my, int w, int h, bool draft) {
    if (m_gen.load() != my) return; // a newer request exists
    double t0 = m_clock.media();
    const size_t pixels = size_t(w) * size_t(h);
    std::vector<float> dst(pixels * 3, 0.0f);
    if (!ref->renderSnapshot(params, source, w, h, dst.data(), &m_gen, my)) return;

    std::vector<uint8_t> bytes(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        bytes[i * 4 + 0] = monitorByte(dst[i * 3 + 0]);
        bytes[i * 4 + 1] = monitorByte(dst[i * 3 + 1]);
        bytes[i * 4 + 2] = monitorByte(dst[i * 3 + 2]);
        bytes[i * 4 + 3] = 255;
    }
    // Rec.709 display values shown as they are: no colour management on this path.
    std::shared_ptr<Image> picture = imageFromRGBX(bytes.data(), w, h);
    q9log("monitor %s %dx%d %.0f ms", draft ? "draft" : "final", w, h, (m_clock.media() - t0) * 1000.0);
    if (!picture || !m_toMain) return;
    // A weak reference, so a delivery still waiting on the UI thread does not keep a closed
    // preview alive.
    std::weak_ptr<KDLensPreview> weak = weak_from_this();
    m_toMain([weak, my, picture, draft] {
        if (auto self = weak.lock()) self->deliver(my, picture, draft);
    });
}

void KDLensPreview::deliver(int my, std::shared_ptr<Image> picture, bool draft) {
    if (m_gen.load() != my) return; // superseded or stopped: the picture is dropped
    m_image = std::move(picture);
    m_isDraft = draft;
    if (m_onPicture) m_onPicture();
}

void KDLensPreview::stopAndWait() {
    // The order matters: the raised count lets queued jobs return at once, the wait outlasts the
    // running one, and only then is the link dropped. Later calls to renderDraft find m_ref null
    // and do nothing.
    m_gen.fetch_add(1);
    if (m_queue) m_queue->wait();
    if (m_ref) {
        {
            std::lock_guard<std::mutex> lock(m_ref->mutex);
            if (m_ref->cancel == &m_gen) m_ref->cancel = nullptr;
        }
        m_ref.reset();
    }
}

void KDLensPreview::draw(Canvas& c, double W, double H) { drawMonitor(c, W, H, m_image.get(), m_isDraft); }

} // namespace q9
