// SPDX-License-Identifier: Apache-2.0
#include "vodivo_params.h"

#include "vodivo_fields.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <type_traits>

namespace {

// The block's 46 parameter fields, in block order, with where each lives.
struct FieldSlot {
    // The field's own identifier turned into text, so a block field must be spelt exactly like its
    // script name.
    std::string_view name;
    std::size_t offset;
    // True for int alone; writeField stores a float in a field of any other type.
    bool isInt;
    float def;
};

constexpr FieldSlot kFields[] = {
#define VODIVO_FIELD_SLOT(type, fieldName, fieldDefault)                                                   \
    {#fieldName, offsetof(VodivoGPUParams, fieldName), std::is_same_v<type, int>, float(fieldDefault)},
    VODIVO_PARAM_FIELDS(VODIVO_FIELD_SLOT)
#undef VODIVO_FIELD_SLOT
};

// The table's values and the block's parameter fields are the same list: same names,
// same order, choices as ints, doubles as floats, same defaults.
constexpr bool tableMatchesBlock()
{
    // The lengths are compared first, so the loop below cannot run past the end of kFields.
    if (int(std::size(kFields)) != kVodivoValueCount) return false;
    for (int j = 0; j < kVodivoValueCount; ++j) {
        const VodivoParamSpec& p = kVodivoParams[kVodivoFirstValue + j];
        if (p.name != kFields[j].name) return false;
        if ((p.kind == VodivoParamKind::Choice) != kFields[j].isInt) return false;
        // Compared as floats because the block stores floats: 0.45 as a double differs from 0.45
        // rounded to a float.
        if (float(p.def) != kFields[j].def) return false;
    }
    return true;
}
static_assert(tableMatchesBlock(), "parameter table and VodivoGPUParams disagree");

// tableIndex must belong to a choice or double: the subtraction turns stock's 22 into slot 6,
// while a toggle's index would come out negative. Copying bytes to the field's offset lets one
// function fill ints and floats without a cast between pointer types.
void writeField(VodivoGPUParams& block, int tableIndex, double value)
{
    const FieldSlot& f = kFields[tableIndex - kVodivoFirstValue];
    char* at = reinterpret_cast<char*>(&block) + f.offset;
    if (f.isInt) {
        int v = static_cast<int>(value);
        std::memcpy(at, &v, sizeof v);
    } else {
        float v = static_cast<float>(value);
        std::memcpy(at, &v, sizeof v);
    }
}

} // namespace

// One pass is enough because the table puts the groups first, so a parent exists by the time its
// members ask for it. page may be null; the parameters are then defined without being placed on a
// page.
void vodivoDescribeParams(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page)
{
    // Later entries find their parent group by section name.
    std::map<std::string_view, OFX::GroupParamDescriptor*> groups;
    auto addToPage = [&](const OFX::ParamDescriptor& p) {
        if (page) page->addChild(p);
    };

    for (const VodivoParamSpec& p : kVodivoParams) {
        std::string name(p.name);
        switch (p.kind) {
        case VodivoParamKind::Group: {
            OFX::GroupParamDescriptor* g = desc.defineGroupParam(name);
            g->setLabel(std::string(p.label));
            g->setOpen(p.def != 0.0);
            // The key is a view of the table's static text, so it stays valid without a copy.
            groups[p.section] = g;
            addToPage(*g);
            break;
        }
        case VodivoParamKind::Toggle: {
            OFX::BooleanParamDescriptor* b = desc.defineBooleanParam(name);
            b->setLabel(std::string(p.label));
            b->setHint(std::string(p.hint));
            b->setDefault(p.def != 0.0);
            b->setAnimates(false);
            // at() throws on a missing group; sectionsKnown and kindsInOrder rule that out at
            // build time.
            b->setParent(*groups.at(p.section));
            addToPage(*b);
            break;
        }
        case VodivoParamKind::Choice: {
            OFX::ChoiceParamDescriptor* c = desc.defineChoiceParam(name);
            c->setLabel(std::string(p.label));
            c->setHint(std::string(p.hint));
            // The order of these calls gives the options their indices, which the default and the
            // presets refer to.
            for (std::string_view o : p.options) c->appendOption(std::string(o));
            c->setDefault(static_cast<int>(p.def));
            c->setAnimates(false);
            c->setParent(*groups.at(p.section));
            addToPage(*c);
            break;
        }
        case VodivoParamKind::Double: {
            OFX::DoubleParamDescriptor* d = desc.defineDoubleParam(name);
            d->setLabel(std::string(p.label));
            d->setHint(std::string(p.hint));
            d->setDefault(p.def);
            d->setRange(p.min, p.max);
            d->setDisplayRange(p.min, p.max);
            d->setIncrement(p.inc);
            d->setParent(*groups.at(p.section));
            addToPage(*d);
            break;
        }
        }
    }
}

// Files each handle under its table index in the array for its kind; the same index in the other
// two arrays stays null. Groups have no value and are skipped.
void VodivoParams::fetch(OFX::ImageEffect& effect)
{
    for (int i = kVodivoGroupCount; i < kVodivoParamCount; ++i) {
        const VodivoParamSpec& p = kVodivoParams[i];
        std::string name(p.name);
        if (p.kind == VodivoParamKind::Toggle)
            m_toggles[i] = effect.fetchBooleanParam(name);
        else if (p.kind == VodivoParamKind::Choice)
            m_choices[i] = effect.fetchChoiceParam(name);
        else
            m_doubles[i] = effect.fetchDoubleParam(name);
    }
}

double vodivoClampValue(int tableIndex, double value)
{
    const VodivoParamSpec& p = kVodivoParams[tableIndex];
    if (p.kind == VodivoParamKind::Choice) {
        const double last = double(p.options.size()) - 1.0;
        // NaN has to go before the min and max below, which would let it through, and converting
        // it to int is undefined. An infinity needs no such care: it ends at the first or last
        // option.
        if (std::isnan(value)) return p.def;
        return std::min(std::max(value, 0.0), last);
    }
    if (p.kind != VodivoParamKind::Double) return value;
    if (!std::isfinite(value)) return p.def;
    // For tstop, 30 becomes 22 and 1 becomes 1.3.
    return std::min(std::max(value, p.min), p.max);
}

// Takes the index of a choice or double. Anything that is not a choice is read from m_doubles,
// where a toggle or group has a null handle.
double VodivoParams::valueAt(int tableIndex, double t) const
{
    if (kVodivoParams[tableIndex].kind == VodivoParamKind::Choice)
        return vodivoClampValue(tableIndex, m_choices[tableIndex]->getValueAtTime(t));
    return vodivoClampValue(tableIndex, m_doubles[tableIndex]->getValueAtTime(t));
}

// The order of the two passes matters: the bypass values must land on top of the loaded ones. They
// go into the block and not into the parameters, so a section ticked again has its settings back.
void VodivoParams::load(VodivoGPUParams& block, double t) const
{
    for (int i = kVodivoFirstValue; i < kVodivoParamCount; ++i) writeField(block, i, valueAt(i, t));
    for (const VodivoBypass& b : kVodivoBypass) {
        if (m_toggles[vodivoParamIndex(b.toggle)]->getValueAtTime(t)) continue;
        for (const char* f : b.fields)
            if (f) writeField(block, vodivoParamIndex(f), b.value);
    }
}

void VodivoParams::applyStock(int k) const
{
    // 0 is "None", which has no row; the upper test keeps k - 1 inside the five rows.
    if (k < 1 || k > int(std::size(kVodivoStockPresets))) return;
    const double* row = kVodivoStockPresets[k - 1];
    for (std::size_t j = 0; j < std::size(kVodivoStockFields); ++j) {
        int i = vodivoParamIndex(kVodivoStockFields[j]);
        // The column's kind picks the handle array. stock itself is not among the columns, so a
        // preset does not alter the choice that triggered it.
        if (kVodivoParams[i].kind == VodivoParamKind::Choice)
            m_choices[i]->setValue(static_cast<int>(row[j]));
        else
            m_doubles[i]->setValue(row[j]);
    }
}

void VodivoParams::userChanged(int tableIndex, double t) const
{
    // Resolved during compilation to 22. The -1 given for a parameter outside the table cannot
    // equal it, so such changes fall through.
    constexpr int stock = vodivoParam("stock").index;
    if (tableIndex == stock) applyStock(m_choices[stock]->getValueAtTime(t));
}
