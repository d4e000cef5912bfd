// SPDX-License-Identifier: Apache-2.0
// The effect's parameters on the plug-in side: their description, the instance's
// handles, reading them into the render parameter block, and the film-stock presets.
#pragma once

#include "ofx_support.h"
#include "vodivo_cpu.h"
#include "vodivo_param_table.h"

#include <array>

/// Defines the groups, toggles and values of the parameter table on the descriptor,
/// adding each to the page in definition order.
void vodivoDescribeParams(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page);

/// A value as the model takes it: a double inside its declared range (NaN and the
/// infinities become its default), a choice one of its options. Hosts do not all hold
/// values to the ranges they were told, and the model is only defined inside them.
double vodivoClampValue(int tableIndex, double value);

/// The instance's handles to its 53 value parameters (toggles, then the values in
/// table order). Non-owning: the effect's parameter set owns them.
class VodivoParams {
public:
    /// Fetches every handle by script name; throws when one is missing or mistyped.
    void fetch(OFX::ImageEffect& effect);
    /// Writes the 46 parameter fields of the block from the values at time t, each
    /// clamped as vodivoClampValue, then applies the section bypass toggles. Seed and geometry are left alone. Throws
    /// on a refused read, leaving the fields not yet written as they were.
    void load(VodivoGPUParams& block, double t) const;
    /// A value parameter (choice or double) at time t, clamped as vodivoClampValue.
    double valueAt(int tableIndex, double t) const;
    /// Sets the preset of film stock k (1..5) on the parameters; other k do nothing.
    void applyStock(int k) const;
    /// After a user changed parameter tableIndex (-1: not one of the table's), in the
    /// host's panel or in the unit: the one place of the stock rule, choosing a film
    /// stock sets its preset (the stock read at time t). Time changes, project loads
    /// and the presets' own writes never come here.
    void userChanged(int tableIndex, double t) const;

    OFX::BooleanParam* toggle(int tableIndex) const { return m_toggles[tableIndex]; }
    OFX::ChoiceParam* choice(int tableIndex) const { return m_choices[tableIndex]; }
    OFX::DoubleParam* dbl(int tableIndex) const { return m_doubles[tableIndex]; }

private:
    // Indexed by table index; null where the entry is of another kind.
    std::array<OFX::BooleanParam*, kVodivoParamCount> m_toggles{};
    std::array<OFX::ChoiceParam*, kVodivoParamCount> m_choices{};
    std::array<OFX::DoubleParam*, kVodivoParamCount> m_doubles{};
};
