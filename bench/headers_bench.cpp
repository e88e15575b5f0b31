// Header text: encoding and folding a Big5 subject, parsing a recipient list, folding a long
// address header.
#include <benchmark/benchmark.h>

#include <string>

#include "message/IdCoderHeader.h"
#include "message/IdEMailAddress.h"
#include "message/IdHeaderList.h"
#include "platform/CodePage.h"

namespace {

// Builds `characters` two-byte pairs with a space after every seventh, so the encoder meets word
// breaks; 24 characters give 48 bytes plus spaces after i = 6, 13 and 20, 51 bytes in all.
std::string Big5Subject(int characters) {
  std::string out;
  for (int i = 0; i < characters; ++i) {
    out += "\xA4\xA4";
    if (i % 7 == 6) out += ' ';
  }
  return out;
}

std::string RecipientList(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += "\"Name " + std::to_string(i) + "\" <user" + std::to_string(i) + "@example.com>";
  }
  return out;
}

void BM_EncodeAndStoreSubject(benchmark::State& state) {
  const std::string subject = Big5Subject(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A fresh header list each round, so stored Subject values never pile up.
    TIdHeaderList headers;
    headers.StoreValue("Subject", EncodeHeaderWords(subject, "", 'B', bit8, "Big5"));
    benchmark::DoNotOptimize(headers);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(subject.size()));
}
BENCHMARK(BM_EncodeAndStoreSubject)->Arg(24)->Arg(150)->Arg(2000);

void BM_ParseRecipientList(benchmark::State& state) {
  const std::string text = RecipientList(static_cast<int>(state.range(0)));
  // One list, parsed again from the same text in every round.
  TIdEMailAddressList list;
  for (auto _ : state) {
    list.SetAddressListText(text);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseRecipientList)->Arg(10)->Arg(100)->Arg(1000);

void BM_StoreRecipientHeader(benchmark::State& state) {
  TIdEMailAddressList list;
  // Parsed once, outside the loop, so only encoding and storing the To header is timed.
  list.SetAddressListText(RecipientList(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    TIdHeaderList headers;
    headers.StoreValue("To", EncodeMailboxList(list, 'B', bit8, "Big5"));
    benchmark::DoNotOptimize(headers);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StoreRecipientHeader)->Arg(10)->Arg(1000);

}  // namespace

int main(int argc, char** argv) {
  // The locale is fixed before any benchmark runs.
  InitSystemLocale("zh_TW");
  benchmark::Initialize(&argc, argv);
  // Arguments the library did not take end the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
