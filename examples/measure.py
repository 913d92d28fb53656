#!/usr/bin/env python3
"""A stand-in for a scope capture: prints one measurement per JSON line.

tarvex-plan runs it when the DUT is ready to be measured, with the step's
context in the environment (TARVEX_STEP, TARVEX_LANE, TARVEX_PRESET,
TARVEX_DUT_TYPE, TARVEX_STEP_RESULTS). A real hook would trigger the scope
and read its eye height and width here.
"""
import json
import os

preset = int(os.environ.get("TARVEX_PRESET") or 0)
lane = os.environ.get("TARVEX_LANE", "0")
# Made-up numbers that move with the preset, so the report shows a trend.
print(json.dumps({"name": "eye_height", "value": 120 + 3 * preset, "unit": "mV", "min": 100}))
print(json.dumps({"name": "eye_width", "value": 0.62 - 0.01 * preset, "unit": "UI", "min": 0.4,
                  "max": None, "lane": lane}))
