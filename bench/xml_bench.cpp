// The XML parser reads in one pass and in time proportional to the text, also when it has to
// repair many unclosed elements; edits adjust the table without rescanning the text.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/XmlDocument.h"

namespace {

std::string Catalogue(int vendors) {
    std::string text = "<?xml version=\"1.0\"?>\r\n<Provider>\r\n";
    for (int i = 0; i < vendors; ++i) {
        text += "  <Vendor Name=\"V" + std::to_string(i) +
                "\" VID=\"096E\" PID=\"0703\" Type=\"SKF\" Path=\"lib.so\" CSP=\"A &amp; B\">\r\n"
                "    <File Name=\"a.dll\" Version=\"1.0\" Path=\"System32\"/>\r\n  </Vendor>\r\n";
    }
    return text + "</Provider>\r\n";
}

void BM_ParseCatalogue(benchmark::State& state) {
    const std::string text = Catalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CXmlDocument doc(text.c_str());
        benchmark::DoNotOptimize(doc.IsWellFormed());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseCatalogue)->Range(64, 65536)->Complexity(benchmark::oN);

// Every element left open: each is closed for want of an end tag and its children move up.
void BM_ParseUnclosed(benchmark::State& state) {
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "<a><b/>";
    for (auto _ : state) {
        CXmlDocument doc(text.c_str());
        benchmark::DoNotOptimize(doc.GetResult());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseUnclosed)->Range(1024, 131072)->Complexity(benchmark::oN);

void BM_ReadCatalogue(benchmark::State& state) {
    CXmlDocument doc(Catalogue(static_cast<int>(state.range(0))).c_str());
    for (auto _ : state) {
        doc.ResetPosition();
        doc.FindElement("Provider");
        doc.EnterElement();
        size_t total = 0;
        while (doc.FindElement("Vendor"))
            total += doc.GetAttribute("CSP").size();
        benchmark::DoNotOptimize(total);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadCatalogue)->Range(64, 16384)->Complexity(benchmark::oN);

void BM_AppendElements(benchmark::State& state) {
    for (auto _ : state) {
        CXmlDocument doc("<r/>");
        doc.FindElement("r");
        for (int64_t i = 0; i < state.range(0); ++i)
            doc.AddElement("e", "text", CXmlDocument::MNF_CHILD);
        benchmark::DoNotOptimize(doc.GetDoc().size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AppendElements)->Range(64, 4096)->Complexity();

}  // namespace
