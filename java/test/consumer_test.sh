#!/usr/bin/env bash
# The JAR as a user gets it: a project outside this tree (test/consumer,
# copied to WORK) that depends on it from a Maven repository folder, built by
# Maven with nothing but that folder and Debian's repository to resolve from,
# then run with java -cp and with java -jar alone. Its output is held to
# zelkimport decode of the same values.
#
# usage: consumer_test.sh WORK REPO VERSION ZELKIMPORT
# JAVA_HOME chooses the JDK (default: the java on PATH).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 repo=$(cd "$2" && pwd) version=$3 zelkimport=$4
java=${JAVA_HOME:+$JAVA_HOME/bin/}java

rm -rf "$work"
mkdir -p "$work"
cp -r "$here/consumer" "$work/project"
# Debian's repository stands in for the network; the package's folder is the
# project's own repository.
cat > "$work/settings.xml" <<XML
<settings>
  <localRepository>$work/m2</localRepository>
  <mirrors>
    <mirror>
      <id>debian</id>
      <mirrorOf>*,!zelkimport</mirrorOf>
      <url>file:///usr/share/maven-repo</url>
    </mirror>
  </mirrors>
</settings>
XML
mvn -B -q -s "$work/settings.xml" -f "$work/project/pom.xml" \
  -Dzelk.repo="file://$repo" -Dzelk.version="$version" package

# Values that decode (texts beyond ASCII and Latin-1 among them) and one
# whose checksum was altered.
texts=(abc 'Grüße, 世界 😀' '' 'line one and, after a tab,	line two' "$(printf 'x%.0s' {1..3000})")
for t in "${texts[@]}"; do "$zelkimport" encode -- "$t"; done > "$work/input.txt"
echo 4B64486248660000059A0127 >> "$work/input.txt"
{ head -n "${#texts[@]}" "$work/input.txt" | "$zelkimport" decode; echo '! CHECKSUM_MISMATCH'; } \
  > "$work/expected.txt"

jar=$repo/org/zelkimport/zelkimport/$version/zelkimport-$version.jar
"$java" -cp "$work/project/target/consumer-1.jar:$jar" example.Consumer \
  < "$work/input.txt" > "$work/cp.txt"
diff "$work/expected.txt" "$work/cp.txt"
# The manifest's Class-Path names the JAR beside it, as a user ships both.
cp "$jar" "$work/project/target/"
"$java" -jar "$work/project/target/consumer-1.jar" < "$work/input.txt" > "$work/jar.txt"
diff "$work/expected.txt" "$work/jar.txt"
echo "consumer: $(wc -l < "$work/expected.txt") values, the same with -cp and -jar"
