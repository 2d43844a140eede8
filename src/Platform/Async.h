#pragma once

// The concurrency layer: contexts, tasks, groups, executors, continuations and clocks.
// See docs/concurrency.md for how Swift-style concurrency maps onto it.
#include "Async/BlockingWork.h"
#include "Async/Clock.h"
#include "Async/Continuation.h"
#include "Async/Errors.h"
#include "Async/Executor.h"
#include "Async/LockGuarded.h"
#include "Async/Task.h"
#include "Async/TaskContext.h"
#include "Async/TaskGroup.h"
#include "Async/TaskScope.h"
