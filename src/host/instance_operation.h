// SPDX-License-Identifier: Apache-2.0
// One call of the host into an instance, private to the host library: the files of
// Instance open one around each action they send.
#pragma once

#include "host/instance.h"

namespace dovedadi::host {

class Instance::Operation {
public:
    explicit Operation(Instance& instance);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    explicit operator bool() const { return m_entered; }

private:
    Instance& m_instance;
    bool m_entered;
};

} // namespace dovedadi::host
