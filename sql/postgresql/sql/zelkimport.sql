-- zelk_decode, zelk_decode_or_error and zelk_encode in a UTF-8 database.
CREATE EXTENSION zelkimport;
SET client_encoding = 'UTF8';
\pset null '(null)'

-- The error variant's outcome as a value, so each case is one row.
CREATE FUNCTION decode_or_reason(packed text) RETURNS text LANGUAGE plpgsql AS $$
BEGIN
  RETURN zelk_decode_or_error(packed);
EXCEPTION WHEN OTHERS THEN
  RETURN 'ERROR ' || SQLSTATE || ': ' || SQLERRM;
END $$;

CREATE TABLE samples (n int, what text, packed text);
INSERT INTO samples VALUES
  (1, 'abc', '4B64486248660000049A0127'),
  (2, 'lower case digits', '4b64486248660000049a0127'),
  (3, 'empty text', '030000000001'),
  (4, 'stored block (level 0)', '010600F9FF610062006300049A0127'),
  (5, 'bytes after the checksum', '4B64486248660000049A012700FF'),
  (6, 'ideographic space at the end', '4B64486248660000049A0127　'),
  (7, 'non-ASCII text', '73672862F8C3709F21954187418141CCCFA75481C1F606C33D004C69067E'),
  (8, 'checksum altered', '4B64486248660000049A0128'),
  (9, 'checksum left out', '4B64486248660000'),
  (10, 'not hexadecimal', 'zz'),
  (11, 'empty packed text', ''),
  (12, 'unpaired high surrogate', '63B8010000DA00D9'),
  (13, 'unpaired low surrogate inside', '4B6460B893C4000005A401A0'),
  (14, 'NULL', NULL);

SELECT n, what, zelk_decode(packed), decode_or_reason(packed) FROM samples ORDER BY n;

-- What each sample is, or exactly why it fails: the explanation's main
-- fields, the same zelkimport explain --json gives.
SELECT n, e->>'verdict' AS verdict, e->>'reason' AS reason, e->>'detail' AS detail,
       e->'at_byte' AS at_byte, e->'text_units' AS text_units, e->'salvage_units' AS salvage,
       e->'warnings'->0->>'reason' AS warning
FROM (SELECT n, zelk_explain(packed) AS e FROM samples) AS s ORDER BY n;
SELECT zelk_explain('4B64486248660000049A0127');

-- NULL in gives NULL out, for every argument.
SELECT zelk_decode(NULL) IS NULL AS decode, zelk_decode_or_error(NULL) IS NULL AS or_error,
       zelk_encode(NULL) IS NULL AS encode, zelk_encode('abc', NULL) IS NULL AS encode_level,
       zelk_explain(NULL) IS NULL AS explain;

-- The SQLSTATE as a client sees it.
\set VERBOSITY sqlstate
SELECT zelk_decode_or_error('4B64486248660000049A0128');
\set VERBOSITY default

-- The packed text of the command-line encode (the same as Python's
-- zlib.compress without its first two bytes).
SELECT zelk_encode('abc') AS default_level, zelk_encode('abc', 0) AS stored,
       zelk_encode('Grüße, 世界 😀', 6) AS non_ascii;

-- Round trips at every level, through the forms the packer falls back to for
-- text that compresses too well (a long run of one character).
SELECT what, bool_and(zelk_decode(zelk_encode(t, level)) = t) AS round_trips
FROM (VALUES ('empty', ''), ('ascii', 'abc'), ('non-ASCII', 'Grüße, 世界 😀 Ωμέγα'),
             ('run of one character', repeat('a', 100000)),
             ('long mixed', repeat('数据 import Привет 🚀 ', 2000))) AS v(what, t),
     generate_series(0, 9) AS level
GROUP BY what ORDER BY what;

-- A level outside 0-9 is an error.
SELECT zelk_encode('abc', 10);
SELECT zelk_encode('abc', -1);

-- Planner-facing properties: callable from parallel workers, foldable.
SELECT proname, provolatile, proparallel, proisstrict FROM pg_proc
WHERE proname LIKE 'zelk\_%' ORDER BY proname;

-- The backend's memory stays flat over a million calls: its resident size
-- after a warm-up run and after a million more calls. Leaving the
-- library's block behind would add 32 MB or more a run.
CREATE FUNCTION backend_rss_kb() RETURNS bigint LANGUAGE sql AS $$
  SELECT (regexp_match(pg_read_file('/proc/self/status'), 'RssAnon:\s+(\d+)'))[1]::bigint
$$;
-- Values of each road: a text, bad data, an unpaired surrogate, and a longer
-- text (kept short enough to stay uncompressed in the row, so each call
-- costs the decoding and not the row's storage).
CREATE TABLE memory_calls (packed text);
INSERT INTO memory_calls VALUES ('4B64486248660000049A0127'), ('4B64486248660000049A0128'),
  ('63B8010000DA00D9'), (zelk_encode(repeat('数据 import ', 40)));
CREATE TABLE rss (run int, kb bigint);
SELECT count(zelk_decode(packed)) FROM memory_calls, generate_series(1, 25000);
SELECT count(zelk_encode(zelk_decode(packed))) FROM memory_calls, generate_series(1, 250);
INSERT INTO rss SELECT 1, backend_rss_kb();
SELECT count(zelk_decode(packed)) FROM memory_calls, generate_series(1, 250000);
SELECT count(zelk_encode(zelk_decode(packed))) FROM memory_calls, generate_series(1, 2500);
INSERT INTO rss SELECT 2, backend_rss_kb();
SELECT max(kb) FILTER (WHERE run = 2) - max(kb) FILTER (WHERE run = 1) < 4096 AS memory_flat FROM rss;
