// SPDX-License-Identifier: Apache-2.0
// The host's OpenCL for GPU renders: a context and a command queue on the first
// OpenCL device, made on first use and kept for the host's life. Images travel to the
// plug-in as buffer objects with packed rows and come back once the queue has
// finished. The plug-in never links OpenCL; the host does.
#pragma once

#include "host/image.h"

#include <memory>
#include <string>

namespace dovedadi::host {

class OpenCLDevice {
public:
    /// The first device of the first platform that has one; null with the reason
    /// ("no OpenCL device", or the failing call).
    static std::unique_ptr<OpenCLDevice> open(std::string* error);
    ~OpenCLDevice();
    OpenCLDevice(const OpenCLDevice&) = delete;
    OpenCLDevice& operator=(const OpenCLDevice&) = delete;

    /// cl_command_queue and cl_context, as the render extension hands them on.
    void* queue() const { return m_queue; }
    void* context() const { return m_context; }
    /// The device's name, for messages.
    const std::string& name() const { return m_name; }

    /// A buffer holding image's pixels with packed rows (width x pixel bytes apart);
    /// null with the reason.
    void* upload(const ImageBuffer& image, std::string* error);
    /// Waits for the queue, then reads buffer (made by upload from an image of the
    /// same bounds and layout) back into image.
    [[nodiscard]] bool download(void* buffer, ImageBuffer& image, std::string* error);
    void release(void* buffer);

private:
    OpenCLDevice() = default;
    void* m_context = nullptr;
    void* m_queue = nullptr;
    std::string m_name;
};

} // namespace dovedadi::host
