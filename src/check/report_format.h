// SPDX-License-Identifier: GPL-3.0-or-later
// How the run reports: the settings that shape the figures, the judgement and the
// output of a run, as option processing leaves them.
#pragma once

#include "predict/predict.h"
#include "runtime/units.h"

namespace volprobe {

struct report_format {
  int verbose = 0;                         // -v, each once more
  bool trace = false;                      // -vvv without -H: the trace lines
  // -vvv, with -H too: the stat probe's own lines ("calling stat on").
  bool stat_traced() const { return verbose > 2; }
  bool newlines = false;                   // -n
  bool errors_only = false;                // -e, -q
  bool label_by_device = false;            // -M
  bool human_output = false;               // -H
  bool combined_thresholds = false;        // --combined-thresholds
  bool inode_perfdata = false;             // --inode-perfdata
  bool freespace_ignore_reserved = false;  // -f
  unit output_unit = default_unit;         // -u, -k, -m: the figures' unit
  predict_settings predict;                // --predict, --trend-window, --predict-gate
};

}  // namespace volprobe
