// Small helpers of the bundle tests: outside oracles (md5sum, Python's json) and folder
// listings.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/command.h"

namespace bundletest {

using tesk_bake::testing::capture;
inline std::string quoted(const std::string& s) { return tesk_bake::testing::shell_quoted(s); }

// md5sum's digest of one file.
inline std::string md5sum(const std::filesystem::path& p) {
  return capture("md5sum -b " + quoted(p.string())).substr(0, 32);
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// The names in a folder, hidden ones too.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Checks "index.json" of a folder with Python's json against the folder itself: one
// line "ok" when its bytes are json.dumps(value, indent=2, ensure_ascii=False), version
// 1, objects exactly the regular files but the index (not following links) in
// bytewise order, sizes from stat and etags from md5sum; otherwise what differs.
inline std::string python_check(const std::filesystem::path& folder) {
  const std::string script =
      "import sys,os,json,stat,subprocess\n"
      "d=os.fsencode(sys.argv[1])\n"
      "raw=open(os.path.join(d,b'index.json'),'rb').read()\n"
      "v=json.loads(raw)\n"
      "errs=[]\n"
      "if json.dumps(v,indent=2,ensure_ascii=False).encode()!=raw: errs.append('bytes differ')\n"
      "if v['version']!=1: errs.append('version')\n"
      "files=sorted(n for n in os.listdir(d) if n!=b'index.json' and stat.S_ISREG(os.lstat(os.path.join(d,n)).st_mode))\n"
      "names=[o['name'].encode('utf-8','surrogateescape') for o in v['objects']]\n"
      "if names!=files: errs.append('names %r vs %r'%(names,files))\n"
      "for o,n in zip(v['objects'],files):\n"
      "  p=os.path.join(d,n)\n"
      "  if o['bytes']!=os.lstat(p).st_size: errs.append('size of %r'%n)\n"
      "  m=subprocess.run(['md5sum','-b',p],capture_output=True).stdout[:32].decode()\n"
      "  if o['etag']!=m: errs.append('etag of %r'%n)\n"
      "  if list(o.keys())!=['name','bytes','etag']: errs.append('keys')\n"
      "if list(v.keys())!=['version','updated','objects']: errs.append('top keys')\n"
      "print('ok' if not errs else '; '.join(errs))\n";
  const std::filesystem::path tmp = folder.parent_path() / ".check_index.py";
  spit(tmp, script);
  std::string out = capture("/usr/bin/python3 " + quoted(tmp.string()) + " " + quoted(folder.string()) + " 2>&1");
  std::filesystem::remove(tmp);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace bundletest
