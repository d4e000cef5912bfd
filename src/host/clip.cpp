// SPDX-License-Identifier: Apache-2.0
// A clip of an effect descriptor or instance: its properties and, for an input, the
// image it delivers.
#include "host/effect_impl.h"

#include "host/offered_props.h"

#include <utility>

namespace dovedadi::host {

namespace {
constexpr uint32_t kClipMagic = 0x434c4950; // "CLIP"
} // namespace

Clip::Clip(Effect* effect, std::string name, bool instance)
    : m_magic(kClipMagic), m_effect(effect), m_name(std::move(name)),
      m_props(instance ? "clip" : "clip descriptor")
{
    declareClipDescriptorProps(m_props, m_name);
    if (instance)
        becomeInstance();
}

void Clip::becomeInstance() { declareClipInstanceProps(m_props); }

Clip* Clip::fromHandle(OfxImageClipHandle handle)
{
    auto* c = reinterpret_cast<Clip*>(handle);
    return (c && c->m_magic == kClipMagic) ? c : nullptr;
}

} // namespace dovedadi::host
