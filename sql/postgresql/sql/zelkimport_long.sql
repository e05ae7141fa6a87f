-- Long values: the work goes in pieces of about a millisecond, so a cancel
-- or statement_timeout takes effect as it goes; the pieces must not change
-- what comes out.
SET client_encoding = 'UTF8';

-- Round trips across the pieces' ends: UTF-8 cut inside its characters (10
-- bytes a repeat against 1 MiB pieces), and units whose piece would end
-- between a pair's two halves (3 units a repeat, a pair first).
SELECT n, zelk_decode(zelk_encode(t)) = t AS same, length(t)
FROM (VALUES (1, repeat('aé世😀', 400000)), (2, repeat('😀a', 500000)),
             (3, repeat('x', 3000000))) AS long(n, t)
ORDER BY n;

-- The same in a LATIN1 database, where both directions convert in pieces.
\set regress_db :DBNAME
CREATE DATABASE zelk_long_latin1 ENCODING 'LATIN1' LOCALE 'C' TEMPLATE template0;
\c zelk_long_latin1
SET client_encoding = 'UTF8';
CREATE EXTENSION zelkimport;
SELECT zelk_decode(zelk_encode(t)) = t AS same, length(t)
FROM (SELECT repeat('Grüße, ', 300000) AS t) AS long;
\c :regress_db
DROP DATABASE zelk_long_latin1;

-- statement_timeout in the middle of an encode of 100 million characters
-- (seconds of work whole), and of a decode: each ends within the bound
-- checked, far less than the work would have taken (the latency itself is
-- measured apart: tens of milliseconds but for the library's one call).
CREATE TEMP TABLE long_text AS SELECT repeat(repeat('世', 1000), 100000) AS t;
CREATE TEMP TABLE long_packed AS SELECT zelk_encode(repeat(repeat('世', 1000), 20000)) AS p;
CREATE TEMP TABLE started (at timestamptz);

INSERT INTO started SELECT clock_timestamp();
SET statement_timeout = '500ms';
SELECT length(zelk_encode(t)) FROM long_text;
RESET statement_timeout;
SELECT clock_timestamp() - at < interval '2.5 seconds' AS encode_stopped_promptly FROM started;

TRUNCATE started;
INSERT INTO started SELECT clock_timestamp();
SET statement_timeout = '50ms';
SELECT length(zelk_decode(p)) FROM long_packed;
RESET statement_timeout;
SELECT clock_timestamp() - at < interval '2 seconds' AS decode_stopped_promptly FROM started;

-- Nothing of the stopped calls is left to trouble the next.
SELECT zelk_decode(zelk_encode('abc'));
