// Headers that nearly every batch of core tests parses, compiled once for all core test
// executables (tests/CMakeLists.txt). Qt Test's module header brings the whole of Qt Core: parsing
// it and the libraries below took about 12 s of a core in each test batch under the sanitizers.
// Only headers of the system belong here: a change to one of the project's would rebuild every
// test.
#pragma once

#include <QtTest/QtTest>

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
