#!/usr/bin/env bash
# Lays the JARs of a Maven build out as a Maven repository folder that a
# project can name as a repository (file://...): REPO/org/zelkimport/
# zelkimport/VERSION/ with the JAR, its sources and Javadoc, the POM with
# its version filled in, and each file's SHA-1 and MD5 (what Maven checks).
# Prints the files it wrote, relative to REPO.
#
# usage: publish.sh MAVEN_BUILD REPO VERSION
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$1 repo=$2 version=$3
rel=org/zelkimport/zelkimport/$version
dir=$repo/$rel
rm -rf "$dir"
mkdir -p "$dir"
for kind in "" -sources -javadoc; do
  cp "$build/zelkimport-$version$kind.jar" "$dir/"
done
# The published POM names its version; the source one takes it from the build.
sed "s|<version>\${revision}</version>|<version>$version</version>|" "$here/pom.xml" \
  > "$dir/zelkimport-$version.pom"
grep -q "<version>$version</version>" "$dir/zelkimport-$version.pom"
cat > "$repo/org/zelkimport/zelkimport/maven-metadata.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>org.zelkimport</groupId>
  <artifactId>zelkimport</artifactId>
  <versioning>
    <latest>$version</latest>
    <release>$version</release>
    <versions>
      <version>$version</version>
    </versions>
  </versioning>
</metadata>
XML
for f in "$dir"/* "$repo/org/zelkimport/zelkimport/maven-metadata.xml"; do
  case "$f" in *.sha1|*.md5) continue ;; esac
  sha1sum "$f" | cut -d' ' -f1 | tr -d '\n' > "$f.sha1"
  md5sum "$f" | cut -d' ' -f1 | tr -d '\n' > "$f.md5"
done
(cd "$repo" && find org/zelkimport -type f | sort)
