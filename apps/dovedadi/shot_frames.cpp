// SPDX-License-Identifier: Apache-2.0
// The worker threads of a shot: each claims a frame, reads it, renders it on its own
// instance and writes it (a movie's frames in order).
#include "shot.h"

#include "command.h"
#include "image_io.h"
#include "image_read.h"

#include <algorithm>
#include <sys/stat.h>

namespace dovedadi::cli {

namespace {

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string rectText(const OfxRectI& r)
{
    return std::to_string(r.x1) + "," + std::to_string(r.y1) + "," + std::to_string(r.x2) + "," + std::to_string(r.y2);
}

} // namespace

// A frame's failure of any kind stops the run with its reason; nothing leaves
// the thread as an exception (that would abort the tool).
void Shot::worker(Shared& s, host::Instance& instance)
{
    try {
        frames(s, instance);
    } catch (const std::bad_alloc&) {
        stopWith(s, "out of memory while rendering (--max-memory sets what a run may use)");
    } catch (const std::exception& e) {
        stopWith(s, std::string("internal error: ") + e.what());
    }
}

void Shot::frames(Shared& s, host::Instance& instance)
{
    while (true) {
        size_t index;
        std::shared_ptr<host::ImageBuffer> source;
        std::shared_ptr<ImageLayout> layout;
        bool missing = false;
        std::string reason;
        {
            std::lock_guard claim(s.claimMutex);
            if (stopped(s) || s.nextClaim >= m_queue.size())
                return;
            index = s.nextClaim++;
            if (m_inMedia == Media::Movie)
                source = readInput(m_queue[index], &missing, &layout, &reason);
        }
        const Job& job = m_queue[index];
        if (m_inMedia != Media::Movie)
            source = readInput(job, &missing, &layout, &reason);
        if (missing) {
            std::string what = m_inMedia == Media::Sequence ? inputPath(job)
                                                            : m_opt.in + " frame " + std::to_string(job.frame);
            if (!m_opt.skipMissing)
                return stopWith(s, "missing input frame " + what);
            if (m_outMedia == Media::Movie) {
                std::unique_lock lock(s.mutex);
                if (!awaitTurn(s, lock, index))
                    return;
                passTurn(s);
            }
            m_progress->done(index, "frame " + std::to_string(job.frame) + " skipped: missing " + what, true);
            continue;
        }
        if (!source)
            return stopWith(s, reason);
        if (layout)
            layoutNotes(*layout);
        int sourceComponents = source ? source->components() : 3;
        std::shared_ptr<host::ImageBuffer> result = renderFrame(index, job, source, instance, &reason);
        if (!result)
            return stopWith(s, reason);
        if (m_outMedia == Media::Movie) {
            std::unique_lock lock(s.mutex);
            if (!awaitTurn(s, lock, index))
                return;
            bool ok = (m_writer || openWriter(*result, &reason)) && m_writer->write(*result, &reason);
            if (!ok) {
                lock.unlock();
                return stopWith(s, reason);
            }
            passTurn(s);
        } else if (!writeFrame(outputPath(job), *result, layout.get(), sourceComponents, &reason)) {
            return stopWith(s, reason);
        }
        {
            std::lock_guard lock(s.mutex);
            s.pixels += int64_t(result->width()) * result->height();
        }
        std::string line = (m_inMedia == Media::Still && !m_opt.framesGiven)
                               ? m_opt.out
                               : "frame " + std::to_string(job.frame) + " -> " +
                                     (m_outMedia == Media::Movie ? m_opt.out : outputPath(job));
        m_progress->done(index, line);
    }
}

void Shot::stopWith(Shared& s, const std::string& error)
{
    std::lock_guard lock(s.mutex);
    if (!s.stop)
        s.error = error;
    s.stop = true;
    s.turn.notify_all();
}

bool Shot::stopped(Shared& s)
{
    std::lock_guard lock(s.mutex);
    return s.stop;
}

// Waits for index's turn at the movie writer; false when the run stopped.
bool Shot::awaitTurn(Shared& s, std::unique_lock<std::mutex>& lock, size_t index)
{
    s.turn.wait(lock, [&] { return s.stop || s.nextWrite == index; });
    return !s.stop;
}

void Shot::passTurn(Shared& s)
{
    ++s.nextWrite;
    s.turn.notify_all();
}

// Reads the input of a claimed frame: null with missing set when it is not there.
// layout gets the file's (null for a movie frame).
std::shared_ptr<host::ImageBuffer> Shot::readInput(const Job& job, bool* missing, std::shared_ptr<ImageLayout>* layout,
                                             std::string* reason)
{
    *missing = false;
    layout->reset();
    if (m_inMedia == Media::Movie) {
        // Called under the claim lock: frames come off the decoder in order.
        while (m_reader.position() < job.frame - 1) {
            if (!m_reader.next(reason)) {
                *missing = reason->empty();
                return nullptr;
            }
        }
        auto img = m_reader.next(reason);
        *missing = !img && reason->empty();
        return img;
    }
    std::string path = inputPath(job);
    if (m_inMedia == Media::Sequence && !fileExists(path)) {
        *missing = true;
        return nullptr;
    }
    if (m_inMedia == Media::Still && m_stillInput) {
        *layout = m_stillLayout;
        // One frame takes the picture read at the start; several take copies, as
        // colour converts in place.
        if (m_queue.size() == 1)
            return std::move(m_stillInput);
        return m_stillInput->converted(host::PixelDepth::Float);
    }
    auto fileLayout = std::make_shared<ImageLayout>();
    auto img = readImage(path, m_opt.read, fileLayout.get(), reason);
    *layout = fileLayout;
    return img;
}

std::shared_ptr<host::ImageBuffer> Shot::renderFrame(size_t index, const Job& job,
                                               std::shared_ptr<host::ImageBuffer> source,
                                               host::Instance& instance, std::string* reason)
{
    // A window reaching past the image is cut to it; one missing it is an error.
    std::optional<OfxRectI> window = m_opt.window;
    const OfxRectI b = source->bounds();
    if (window && !host::rectContains(b, *window)) {
        const OfxRectI w = *window;
        OfxRectI cut{std::max(w.x1, b.x1), std::max(w.y1, b.y1), std::min(w.x2, b.x2), std::min(w.y2, b.y2)};
        if (host::rectEmpty(cut)) {
            *reason = "--window " + rectText(w) + " lies outside the image " + rectText(b);
            return nullptr;
        }
        noteOnce("--window " + rectText(w) + " reaches past the image " + rectText(b) + ": cut to " +
                 rectText(cut));
        window = cut;
    }
    // The GPU path takes RGBA only: an RGB plate goes over with alpha 1 and its
    // file comes back RGB.
    if (m_opt.openCL && source->components() == 3)
        source = source->withComponents(4);
    if (!m_colourPipe.toEffect(*source, reason))
        return nullptr;
    if (!instance.setInput(kOfxImageEffectSimpleSourceClipName, source) || !instance.setTime(job.time)) {
        *reason = instance.geterror();
        return nullptr;
    }
    host::RenderRequest request;
    request.time = job.time;
    request.draft = m_opt.draft;
    request.window = window;
    request.gpu.openCL = m_opt.openCL;
    const OfxRectI rendered = window.value_or(source->bounds());
    m_progress->started(index, job.frame, host::rectHeight(rendered));
    request.onAbortCheck = [this, index](long checks) { m_progress->rows(index, checks); };
    // Not renderInstance(): several frames may render at once, and it keeps its
    // reason in the command.
    if (!instance.render(request)) {
        *reason = renderFailureReason(instance.geterror());
        return nullptr;
    }
    auto held = instance.heldImages();
    if (!held.empty())
        m_progress->note("warning: the plug-in kept " + std::to_string(held.size()) + " image(s) after frame " +
                         std::to_string(job.frame));
    auto out = instance.output();
    if (!m_colourPipe.fromEffect(*out, reason))
        return nullptr;
    return out;
}

bool Shot::writeFrame(const std::string& path, const host::ImageBuffer& result, const ImageLayout* layout,
                int sourceComponents, std::string* reason)
{
    OutputPlan plan;
    if (!planOutput(path, layout, sourceComponents, m_opt.output, &plan, reason))
        return false;
    for (const std::string& n : plan.notes)
        noteOnce(m_opt.out + ": " + n);
    return writeImage(path, result, layout, plan, reason);
}

bool Shot::openWriter(const host::ImageBuffer& first, std::string* reason)
{
    auto w = std::make_unique<MovieWriter>();
    if (!w->open(m_opt.out, first.width(), first.height(), m_opt.movie, reason))
        return false;
    m_writer = std::move(w);
    return true;
}

// A note said once per run, whichever frame finds it first; --quiet keeps the
// warnings only.
void Shot::noteOnce(const std::string& text)
{
    if (m_opt.quiet && text.rfind("warning: ", 0) != 0)
        return;
    std::lock_guard lock(m_noteMutex);
    if (!m_notesSaid.insert(text).second)
        return;
    if (m_progress)
        m_progress->note(text);
    else
        m_earlyNotes.push_back(text);
}

// What reading a file chose that the user should know.
void Shot::layoutNotes(const ImageLayout& layout)
{
    for (const std::string& n : layout.notes)
        noteOnce(m_opt.in + ": " + n);
    if (layout.partNames.size() > 1) {
        std::string list;
        for (size_t p = 0; p < layout.partNames.size() && p < 8; ++p)
            list += (p ? ", " : "") + std::to_string(p) +
                    (layout.partNames[p].empty() ? "" : " \"" + layout.partNames[p] + "\"");
        if (layout.partNames.size() > 8)
            list += ", ...";
        if (m_opt.read.part.empty())
            noteOnce(m_opt.in + " has " + std::to_string(layout.partNames.size()) + " parts (" + list +
                     "): rendering " + layout.partLabel() + "; --part NAME|N renders another");
        else
            noteOnce(m_opt.in + ": rendering " + layout.partLabel() + " of " + std::to_string(layout.partNames.size()));
    }
    if (layout.format == "openexr" && m_opt.colour.from.empty())
        noteOnce(m_opt.in + " is OpenEXR: its values are taken as Rec.709 gamma 2.4 display values; if it holds "
                        "scene-linear light, give --from linear (or its colour space, with --ocio)");
}

} // namespace dovedadi::cli
