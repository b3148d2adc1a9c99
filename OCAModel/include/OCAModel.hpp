#pragma once

// The whole OCA object model in one include.
#include "IOcaActuators.hpp"
#include "IOcaAgents.hpp"
#include "IOcaBlock.hpp"
#include "IOcaDevice.hpp"
#include "IOcaManagers.hpp"
#include "IOcaRoot.hpp"
#include "IOcaSensors.hpp"
#include "IOcaWorker.hpp"
#include "OcaTypes.hpp"
