#!/bin/sh
# Makes the directory DIR holding 100,000 entries, for the tests and the
# benchmark of big listings; run as the user whose home holds DIR:
#   sh make-big-directory.sh DIR
# What it holds:
#   file-000001 … file-099983   empty files, modified at 2024-03-01 12:00 UTC
#   dir-1 … dir-8, "目录 甲"      directories (dir-1 holds one file, inner.txt)
#   link-to-dir -> dir-1          a link inside the home
#   link-out -> /etc, dangling -> gone
#   sized-small (10 bytes), Sized-large (200000 bytes), "空格 名.txt" (3 bytes)
#   old-file (modified 2001-01-01 00:00 UTC), .hidden
# Sorted as ListFiles sorts them: the nine directories and link-to-dir, then
# the files, ".hidden" first of them and "空格 名.txt" last.
set -eu
dir=$1
mkdir "$dir"
cd "$dir"
seq -f 'file-%06.0f' 1 99983 | xargs touch -d '2024-03-01 12:00:00 UTC'
mkdir dir-1 dir-2 dir-3 dir-4 dir-5 dir-6 dir-7 dir-8 '目录 甲'
touch dir-1/inner.txt
ln -s dir-1 link-to-dir
ln -s /etc link-out
ln -s gone dangling
printf '0123456789' > sized-small
head -c 200000 /dev/zero > Sized-large
printf 'abc' > '空格 名.txt'
touch -d '2001-01-01 00:00:00 UTC' old-file
touch .hidden
