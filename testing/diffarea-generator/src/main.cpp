// diffarea-gen: writes a shadow-copy diff-area image from a JSON scenario.
//
//   diffarea-gen SCENARIO.json VOLUME.img [STORAGE.img]
//   diffarea-gen --four-stores VOLUME.img          the ready-made four-store scenario
//   diffarea-gen --fuzz-seeds DIR                  fuzzing seeds (see diffarea::ToFuzzWindows)
//
// Scenario (every field optional):
// { "volumeSize": 8388608, "volumeGuid": "<36-char id>", "storageGuid": "<36-char id>",
//   "catalogFillerEntries": 0,
//   "stores": [ { "storeGuid": "...", "shadowCopyId": "...", "shadowCopySetId": "...",
//                 "sequenceKey": 1, "creationTime": 0,
//                 "blockList": [ { "volumeOffset": 0, "relativeOffset": 16384, "flags": 0 } ],
//                 "currentBitmap": "hex bytes", "previousBitmap": "hex bytes" } ],
//   "corrupt": { "volumeHeaderGuid": true, ..., "store": 0 } }
// The corrupt switches are the fields of diffarea::Corruptions.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "diffarea/Generator.h"

namespace {

// Two digits make a byte: "ff01" gives ff 01, and an odd last digit is dropped. A pair such as
// "zz" makes std::stoul throw, which main reports.
std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A field left out takes the default given here or, for volumeSize, the one in Scenario; one of
// the wrong JSON type throws. A malformed id is no error: GuidFromText turns it into zeros.
diffarea::Scenario FromJson(const nlohmann::json& j) {
  diffarea::Scenario s;
  s.volumeSize = j.value("volumeSize", s.volumeSize);
  s.volumeGuid = diffarea::GuidFromText(j.value("volumeGuid", "11111111-2222-4333-8444-555555555555"));
  // Without a storageGuid the diff area lies on the tracked volume, and Build then gives a single
  // image.
  s.storageGuid = j.contains("storageGuid") ? diffarea::GuidFromText(j["storageGuid"].get<std::string>()) : s.volumeGuid;
  s.catalogFillerEntries = j.value("catalogFillerEntries", std::uint64_t{0});
  for (const auto& js : j.value("stores", nlohmann::json::array())) {
    diffarea::Store store;
    store.storeGuid = diffarea::GuidFromText(js.value("storeGuid", ""));
    store.shadowCopyId = diffarea::GuidFromText(js.value("shadowCopyId", ""));
    store.shadowCopySetId = diffarea::GuidFromText(js.value("shadowCopySetId", ""));
    store.sequenceKey = js.value("sequenceKey", std::uint64_t{0});
    store.creationTime = js.value("creationTime", std::uint64_t{0});
    for (const auto& je : js.value("blockList", nlohmann::json::array())) {
      diffarea::BlockListEntry entry;
      entry.volumeOffset = je.value("volumeOffset", std::uint64_t{0});
      entry.relativeOffset = je.value("relativeOffset", std::uint64_t{0});
      // Left at 0, the entry is pointed at the data block Build reserves; another value goes into
      // the image as it is. allocationBitmap is not read from the JSON and stays 0.
      entry.storeOffset = je.value("storeOffset", std::uint64_t{0});
      entry.flags = je.value("flags", std::uint32_t{0});
      store.blockList.push_back(entry);
    }
    store.currentBitmap = Hex(js.value("currentBitmap", ""));
    // An empty previous bitmap makes Build reserve no chain for it and put offset 0 in the store's
    // declaration.
    store.previousBitmap = Hex(js.value("previousBitmap", ""));
    s.stores.push_back(store);
  }
  const auto c = j.value("corrupt", nlohmann::json::object());
  auto& k = s.corrupt;
  k.volumeHeaderGuid = c.value("volumeHeaderGuid", false);
  k.volumeHeaderOffset = c.value("volumeHeaderOffset", false);
  k.volumeHeaderType = c.value("volumeHeaderType", false);
  k.catalogLoop = c.value("catalogLoop", false);
  k.catalogOwnOffset = c.value("catalogOwnOffset", false);
  k.catalogBlockGuid = c.value("catalogBlockGuid", false);
  k.catalogNoEnd = c.value("catalogNoEnd", false);
  k.blockListLoop = c.value("blockListLoop", false);
  k.blockListOwnOffset = c.value("blockListOwnOffset", false);
  k.blockListDangling = c.value("blockListDangling", false);
  k.storeHeaderUnreadable = c.value("storeHeaderUnreadable", false);
  k.missingDeclaration = c.value("missingDeclaration", false);
  k.bitmapDangling = c.value("bitmapDangling", false);
  // An index into stores, counted from 0. The volume header and catalog switches ignore it, apart
  // from missingDeclaration, which like the block-list, store header and bitmap switches hits this
  // store alone.
  k.store = c.value("store", std::size_t{0});
  return s;
}

// The storage name may be empty as long as the scenario's two ids are equal. The tracked volume is
// written first, so its file is already there when a needed storage name turns out to be missing.
bool WriteImages(const diffarea::Scenario& s, const std::string& volume, const std::string& storage) {
  const auto images = diffarea::Build(s);
  if (!diffarea::WriteFile(volume, images.volume)) return false;
  if (!images.storage.empty()) {
    if (storage.empty()) {
      std::cerr << "the diff area lies on another volume: name a STORAGE.img too\n";
      return false;
    }
    return diffarea::WriteFile(storage, images.storage);
  }
  return true;
}

// Seeds in the fuzzer's compact form: two stores of a 1 MiB volume with short lists, and one
// image for each kind of fault.
bool WriteSeeds(const std::string& dir) {
  // Short lists keep whole structures inside the 2048-byte windows: 40 entries end at 128 + 40 *
  // 32 = 1408 bytes into their block.
  auto small = diffarea::FourStores(40, 0, 1024 * 1024);
  small.stores.resize(2);
  std::vector<std::pair<std::string, diffarea::Scenario>> seeds;
  seeds.emplace_back("valid", small);
  // Each change works on a copy of the valid seed, so a faulty seed differs from it only in its
  // corrupt switches.
  auto add = [&](const char* name, auto change) {
    auto s = small;
    change(s.corrupt);
    seeds.emplace_back(name, s);
  };
  add("catalog-loop", [](auto& c) { c.catalogLoop = true; });
  add("block-list-loop", [](auto& c) { c.blockListLoop = true; });
  add("header-unreadable", [](auto& c) { c.storeHeaderUnreadable = true; c.store = 1; });
  add("missing-declaration", [](auto& c) { c.missingDeclaration = true; });
  // FourStores puts the diff area on the tracked volume, so images.volume holds everything. The
  // directory must exist, as opening a file does not create it; the first failure ends the run.
  for (const auto& [name, scenario] : seeds) {
    auto images = diffarea::Build(scenario);
    if (!diffarea::WriteFile(dir + "/" + name + ".img", diffarea::ToFuzzWindows(images.volume))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string first = argc > 1 ? argv[1] : "";
    // The options are tried before the scenario form because they too come with an argc of 3. With
    // one argument more, an option would be taken for the name of a scenario file.
    if (first == "--fuzz-seeds" && argc == 3) {
      return WriteSeeds(argv[2]) ? 0 : 1;
    }
    if (first == "--four-stores" && argc == 3) {
      return WriteImages(diffarea::FourStores(), argv[2], "") ? 0 : 1;
    }
    if (argc == 3 || argc == 4) {
      std::ifstream in(first);
      if (!in) {
        std::cerr << "cannot read " << first << "\n";
        return 1;
      }
      const auto scenario = FromJson(nlohmann::json::parse(in));
      // Exit codes: 0 when the images are written, 1 when reading, building or writing fails, 2
      // for wrong usage.
      return WriteImages(scenario, argv[2], argc == 4 ? argv[3] : "") ? 0 : 1;
    }
    std::cerr << "usage: diffarea-gen SCENARIO.json VOLUME.img [STORAGE.img]\n"
                 "       diffarea-gen --four-stores VOLUME.img\n"
                 "       diffarea-gen --fuzz-seeds DIR\n";
    return 2;
  } catch (const std::exception& e) {
    // JSON syntax and type errors and bad hex digits in a bitmap end up here.
    std::cerr << "diffarea-gen: " << e.what() << "\n";
    return 1;
  }
}
