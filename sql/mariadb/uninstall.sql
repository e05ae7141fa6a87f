-- uninstall.sql - takes the zelkimport functions out again:
--   mariadb DATABASE < uninstall.sql
-- It drops the SQL functions of the database it is run in, then the UDFs,
-- which every database's SQL functions call: run it last in the last
-- database that has them (DROP FUNCTION zelk_decode, ... in the others).

DROP FUNCTION IF EXISTS zelk_decode;
DROP FUNCTION IF EXISTS zelk_decode_or_error;
DROP FUNCTION IF EXISTS zelk_encode;
DROP FUNCTION IF EXISTS zelk_encode_level;
DROP FUNCTION IF EXISTS zelk_explain;
DROP FUNCTION IF EXISTS zelk_version;

DROP FUNCTION IF EXISTS zelkimport_decode;
DROP FUNCTION IF EXISTS zelkimport_decode_or_error;
DROP FUNCTION IF EXISTS zelkimport_encode;
DROP FUNCTION IF EXISTS zelkimport_explain;
DROP FUNCTION IF EXISTS zelkimport_version;
