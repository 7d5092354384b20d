// The records of the panels the application's frame cycle and layout touch, each from its
// own module, included so the application reaches them all from one place: the Inspect
// view, the Library, the Outliner, the New bake form, the bake run, and the Bundles and
// Blob files windows.
#pragma once

#include "core/channel.h"
#include "core/json.h"
#include "panels/bake/form.h"
#include "panels/bundles/bundles.h"
#include "panels/inspect/inspect.h"
#include "panels/library/library.h"
#include "panels/outliner/outliner.h"
#include "panels/queue/run.h"
#include "panels/receiver.h"
#include "panels/tools/tools.h"
#include "shell/progress.h"
#include "worker/client.h"
#include "worker/protocol.h"
