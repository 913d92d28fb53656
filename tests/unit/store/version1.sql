-- A results store as version 1 of the schema left it (before the unit tag of
-- engine runs and the rows of limits, measurements and margins).
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE engine_runs (
  pk INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, time TEXT NOT NULL, program TEXT NOT NULL, version TEXT,
  run TEXT, vendor_id TEXT, device_id TEXT, status INTEGER NOT NULL, error TEXT, failure TEXT,
  host TEXT, adapter TEXT, line TEXT NOT NULL);
CREATE TABLE plan_runs (
  pk INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, content TEXT NOT NULL, plan TEXT NOT NULL, started TEXT,
  ended TEXT, unit TEXT, host TEXT, adapter TEXT, folder TEXT, passed INTEGER, failed INTEGER,
  not_run INTEGER, run_json TEXT NOT NULL, steps_jsonl TEXT NOT NULL, scans_json TEXT NOT NULL);
CREATE TABLE plan_steps (
  plan_pk BIGINT NOT NULL REFERENCES plan_runs(pk) ON DELETE CASCADE, step_index INTEGER NOT NULL,
  name TEXT, kind TEXT, verdict TEXT, run TEXT, status INTEGER, line TEXT NOT NULL,
  PRIMARY KEY (plan_pk, step_index));
INSERT INTO meta VALUES ('schema', 'tarvex-results'), ('version', '1'), ('program', 'TarvexToolCLI 1.1.0');
INSERT INTO engine_runs VALUES (1, 'a1b2c3d4e5f60718', '2026-11-02T10:00:00Z', 'TarvexToolCLI', '1.1.0',
  'RXBER', '0x1234', '0x5678', 0, NULL, NULL, 'lab-pc-1', 'libftdi',
  '{"time":"2026-11-02T10:00:00Z","program":"TarvexToolCLI","version":"1.1.0","argv":["-Tt","RXBER"],"run":"RXBER","dut":{"vendorId":"0x1234","deviceId":"0x5678"},"results":[],"status":0,"error":null,"failure":null,"bench":{"host":"lab-pc-1","adapter":"libftdi"},"unit":"board-B-02"}');
INSERT INTO engine_runs VALUES (2, '0f1e2d3c4b5a6978', '2026-11-02T10:05:00Z', 'tarvex-margin', '1.1.0',
  'MARGIN_SCAN', '0x1234', '0x5678', 0, NULL, NULL, 'lab-pc-1', 'libftdi',
  '{"time":"2026-11-02T10:05:00Z","program":"tarvex-margin","version":"1.1.0","argv":["-L","0"],"run":"MARGIN_SCAN","dut":{"vendorId":"0x1234","deviceId":"0x5678"},"results":[{"key":"Router Lane0 voltage low","value":"117.1875mV (30 steps)"},{"key":"Router Lane0 timing left","value":"0.25UI (8 steps)"}],"status":0,"error":null,"failure":null,"unit":"board-B-02"}');
INSERT INTO plan_runs VALUES (1, '1122334455667788', 'content-v1', 'Nightly', '2026-11-02T11:00:00Z',
  '2026-11-02T11:10:00Z', 'board-B-02', 'lab-pc-1', 'libftdi', '/results/Nightly-20261102T110000Z', 1, 0, 0,
  '{"format":1,"plan":"Nightly","plan_sha256":"ab","started":"2026-11-02T11:00:00Z","ended":"2026-11-02T11:10:00Z","steps":[{"index":0,"name":"TX","kind":"test","command":["TarvexToolCLI","-Tt","TX"]}]}',
  '{"index":0,"name":"TX","kind":"test","status":0,"verdict":"pass","limits":[{"key":"ERRCTR","min":null,"max":0,"value":"0","verdict":"pass","reason":null}],"measurements":[{"name":"eye_height","value":123.5,"unit":"mV","min":100,"max":null,"preset":3,"lane":0,"verdict":"pass","reason":null}]}
',
  '{}');
INSERT INTO plan_steps VALUES (1, 0, 'TX', 'test', 'pass', NULL, 0,
  '{"index":0,"name":"TX","kind":"test","status":0,"verdict":"pass"}');
