-- Databases that are not UTF-8: text is converted both ways, and a decoded
-- character the database encoding cannot hold fails the value.
\set regress_db :DBNAME
CREATE DATABASE zelk_latin1 ENCODING 'LATIN1' LOCALE 'C' TEMPLATE template0;
CREATE DATABASE zelk_sql_ascii ENCODING 'SQL_ASCII' LOCALE 'C' TEMPLATE template0;

\c zelk_latin1
SET client_encoding = 'UTF8';
CREATE EXTENSION zelkimport;
CREATE FUNCTION decode_or_reason(packed text) RETURNS text LANGUAGE plpgsql AS $$
BEGIN
  RETURN zelk_decode_or_error(packed);
EXCEPTION WHEN OTHERS THEN
  RETURN 'ERROR ' || SQLSTATE || ': ' || SQLERRM;
END $$;
-- Grüße, then 世界, which LATIN1 has no form for.
SELECT zelk_decode(p), decode_or_reason(p)
FROM (VALUES ('73672862F8C3709F21950100108E02FA'), ('13F3F329050002530126')) AS v(p);
-- The packed text does not depend on the database encoding.
SELECT zelk_encode('Grüße') = '73672862F8C3709F21950100108E02FA' AS same_packed_text,
       zelk_decode(zelk_encode('Grüße, façade', 9)) AS round_trip;
-- The explanation is ASCII JSON whatever the encoding; a character of the
-- database's own is read as the character it is (U+00E9 here).
SELECT zelk_explain('4B64486248660000049A0127é')->'pair_units' AS units,
       zelk_explain('4B64486248660000049A0127é')->>'verdict' AS verdict;

\c zelk_sql_ascii
CREATE EXTENSION zelkimport;
-- SQL_ASCII text is taken as UTF-8; bytes that are not UTF-8 are no packed
-- text, and cannot be packed.
SELECT zelk_decode('4B64486248660000049A0127') AS abc, zelk_decode(E'4B64\xff') IS NULL AS not_utf8;
SELECT zelk_encode(E'caf\xe9');
SELECT zelk_explain(E'4B64\xff')->>'reason' AS not_utf8;

\c :regress_db
DROP DATABASE zelk_latin1;
DROP DATABASE zelk_sql_ascii;
