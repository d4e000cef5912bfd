// SPDX-License-Identifier: Apache-2.0
// The properties our host offers on each kind of object, declared in one place
// (offered_props.cpp): names, types, dimensions and defaults as the standard has them.
#pragma once

#include "host/param.h"
#include "host/property_set.h"

#include <cstddef>
#include <string>

namespace dovedadi::host {

class ImageBuffer;

void declareHostProps(PropertySet& p, const std::string& name, const std::string& label);
/// filePath: the bundle the plug-in was found in.
void declareEffectDescriptorProps(PropertySet& p, const std::string& filePath);
/// Beyond the standard, on the descriptors of our host only: the properties of
/// dovedadi_ext.h a plug-in may set to tell our host and tool about itself.
void declareEffectDescriptorExtensions(PropertySet& p);
/// On a copy of a context descriptor's set; pluginHandle: the describe action's handle.
void declareEffectInstanceProps(PropertySet& p, void* pluginHandle);
void declareClipDescriptorProps(PropertySet& p, const std::string& name);
/// On a copy of a clip descriptor's set.
void declareClipInstanceProps(PropertySet& p);
void declareImageProps(PropertySet& p, const ImageBuffer& buffer, void* data, const OfxRectI& bounds,
                       std::ptrdiff_t rowBytes, const std::string& id);
/// A parameter of the kind (descriptor or instance).
void declareParamProps(PropertySet& props, ParamKind kind, const std::string& name, bool instance);

} // namespace dovedadi::host
