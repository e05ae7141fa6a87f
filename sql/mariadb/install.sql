-- install.sql - the zelkimport functions, for the database this is run in:
--   mariadb DATABASE < install.sql
-- The UDFs (zelkimport_*) are the server's, registered once from
-- zelkimport.so in its plugin folder; the SQL functions users call
-- (zelk_decode, ...) are the database's own, so run this in each database
-- that uses them. Run again, it replaces the SQL functions and keeps the
-- UDFs. Needs the INSERT privilege on mysql.func and CREATE ROUTINE.

CREATE FUNCTION IF NOT EXISTS zelkimport_decode RETURNS STRING SONAME 'zelkimport.so';
CREATE FUNCTION IF NOT EXISTS zelkimport_decode_or_error RETURNS STRING SONAME 'zelkimport.so';
CREATE FUNCTION IF NOT EXISTS zelkimport_encode RETURNS STRING SONAME 'zelkimport.so';
CREATE FUNCTION IF NOT EXISTS zelkimport_explain RETURNS STRING SONAME 'zelkimport.so';
CREATE FUNCTION IF NOT EXISTS zelkimport_version RETURNS STRING SONAME 'zelkimport.so';

-- A stored function runs under the sql_mode it was made in. Made outside
-- strict mode, zelk_decode gives NULL and a warning for a bad value in any
-- session; the session's strict mode would otherwise turn every such warning
-- into an error, even in a plain SELECT. The session's own mode comes back
-- at the end.
SET @zelk_sql_mode = @@SESSION.sql_mode;
SET SESSION sql_mode = 'NO_ENGINE_SUBSTITUTION';

-- The packed text is taken as its bytes (LONGBLOB), so that no character
-- set conversion can fail before the function sees it; the text comes back
-- as utf8mb4.
CREATE OR REPLACE FUNCTION zelk_decode(packed LONGBLOB)
  RETURNS LONGTEXT CHARACTER SET utf8mb4
  DETERMINISTIC NO SQL
  COMMENT 'The text a packed text holds; NULL and a warning with the reason when it is not a valid packed text'
  RETURN CONVERT(zelkimport_decode(packed) USING utf8mb4);

CREATE OR REPLACE FUNCTION zelk_decode_or_error(packed LONGBLOB)
  RETURNS LONGTEXT CHARACTER SET utf8mb4
  DETERMINISTIC NO SQL
  COMMENT 'As zelk_decode, but a value that gives no text is an error with the reason'
  RETURN CONVERT(zelkimport_decode_or_error(packed) USING utf8mb4);

-- The text is converted to utf8mb4 from whatever character set it is in.
CREATE OR REPLACE FUNCTION zelk_encode(text LONGTEXT CHARACTER SET utf8mb4)
  RETURNS LONGTEXT CHARACTER SET utf8mb4
  DETERMINISTIC NO SQL
  COMMENT 'The packed text of a text at level 6, the same zelkimport encode writes'
  RETURN CONVERT(zelkimport_encode(text) USING utf8mb4);

-- A stored function has no optional arguments: the level has its own name.
CREATE OR REPLACE FUNCTION zelk_encode_level(text LONGTEXT CHARACTER SET utf8mb4, level INT)
  RETURNS LONGTEXT CHARACTER SET utf8mb4
  DETERMINISTIC NO SQL
  COMMENT 'The packed text of a text at level 0-9, the same zelkimport encode --level writes'
  RETURN CONVERT(zelkimport_encode(text, level) USING utf8mb4);

CREATE OR REPLACE FUNCTION zelk_explain(packed LONGBLOB)
  RETURNS LONGTEXT CHARACTER SET utf8mb4
  DETERMINISTIC NO SQL
  COMMENT 'What a packed text is, or exactly why it fails: the JSON zelkimport explain --json writes'
  RETURN CONVERT(zelkimport_explain(packed) USING utf8mb4);

CREATE OR REPLACE FUNCTION zelk_version()
  RETURNS VARCHAR(32) CHARACTER SET utf8mb4
  DETERMINISTIC NO SQL
  COMMENT 'The version of the zelkimport plugin'
  RETURN CONVERT(zelkimport_version() USING utf8mb4);

SET SESSION sql_mode = @zelk_sql_mode;
