// Run-time switches: the queued switch settings and their application.
#pragma once

inline constexpr int kSwitchPhaseInit = 35;

// Applies the queued run-time switches for a phase.
void rt_switch_apply(int phase);
