// The library's public API in one include.
#pragma once

#include "ovrin/common/address.hpp"
#include "ovrin/common/batch.hpp"
#include "ovrin/common/check.hpp"
#include "ovrin/common/latlon.hpp"
#include "ovrin/common/record.hpp"
#include "ovrin/error.hpp"
#include "ovrin/libovrin/libovrin.hpp"
#include "ovrin/platform/bigint.hpp"
#include "ovrin/platform/cores.hpp"
#include "ovrin/platform/ed25519.hpp"
#include "ovrin/platform/random.hpp"
#include "ovrin/report/dump.hpp"
#include "ovrin/report/log.hpp"
#include "ovrin/report/quote.hpp"
#include "ovrin/report/report.hpp"
