#!/usr/bin/env bash
# Runs benchmarks/JavaBulk.java on the JAR the java run built, over
# bulk_decode.py's mixed set of VALUES values (made once into
# build/bench-data/). Usage: benchmarks/java_bulk.sh [VALUES] [ROUNDS]
# (after scripts/run_tests.sh java; taskset in front chooses the cores).
set -euo pipefail
cd "$(dirname "$0")/.."
values=${1:-1000000} rounds=${2:-5}
# The JAR itself, not its -sources or -javadoc one.
jars=(build/java/java/maven/zelkimport-[0-9]*[0-9].jar)
jar=${jars[0]}
data=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import bulk_decode
print(bulk_decode.data_file(int(sys.argv[2])))' benchmarks "$values" | tail -n1)
exec /usr/lib/jvm/java-17-openjdk-amd64/bin/java -Xms4g -Xmx4g -cp "$jar" benchmarks/JavaBulk.java "$data" "$rounds"
