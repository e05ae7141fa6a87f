-- 100,000 values of mixed size decoded, and their texts encoded, by parallel
-- workers; the expected columns are the command-line host's output for the
-- same values (sql/common/make_bulk.py).
SET client_encoding = 'UTF8';
\getenv bulk_file ZELK_BULK_TSV
CREATE TABLE bulk (id int, packed text, expected text, packed9 text);
COPY bulk FROM :'bulk_file';
ANALYZE bulk;

SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET max_parallel_workers_per_gather = 8;

-- Workers launched by a query's plan, as EXPLAIN ANALYZE reports them.
CREATE FUNCTION workers_launched(query text) RETURNS int LANGUAGE plpgsql AS $$
DECLARE
  plan jsonb;
BEGIN
  EXECUTE 'EXPLAIN (ANALYZE, FORMAT JSON) ' || query INTO plan;
  RETURN (SELECT coalesce(sum(w::int), 0)
          FROM jsonb_path_query(plan, 'strict $.**."Workers Launched"') AS w);
END $$;

\set check 'SELECT count(*) AS rows, count(*) FILTER (WHERE zelk_decode(packed) IS DISTINCT FROM expected) AS decode_mismatches, count(*) FILTER (WHERE zelk_encode(expected, 9) IS DISTINCT FROM packed9) AS encode_mismatches FROM bulk'
SELECT workers_launched(:'check') > 0 AS parallel_workers_used;
:check;
