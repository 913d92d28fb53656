/*
 * Holds the stylesheet as one string constant that trendHtml() copies into the page's own style
 * element, so the page loads no outside file. The class names tie it to the markup: renaming one
 * here without changing the code that writes it silently drops that style.
 */
#pragma once
// The comparison and trend pages' styles: the plan report's look (its
// colours, tables and verdict marks) with the marks these pages add.
namespace tarvex::results {

// The raw string passes quotes and the backslash of \25BC to the browser unchanged. That escape
// draws the down-pointing triangle after a td.worse cell, so the markup needs only the class.
inline constexpr const char* kPageStyle = R"CSS(
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0 auto;max-width:1200px;padding:16px 24px;color:#1d1d1f;background:#fff}
h1{font-size:22px;margin:0 0 8px}h2{font-size:18px;margin:24px 0 8px;border-bottom:1px solid #ddd}h3{font-size:15px;margin:0 0 6px}
table{border-collapse:collapse;margin:6px 0 12px;width:100%}th,td{border:1px solid #d0d0d0;padding:3px 6px;text-align:left;vertical-align:top}
th{background:#f3f4f6}td.num{text-align:right;font-variant-numeric:tabular-nums}
span.v-pass{color:#0b6b2b}span.v-fail,span.v-error{color:#b00020}span.v-skipped,span.v-notrun{color:#6b6b6b}
span.v-pass,span.v-fail,span.v-error,span.v-skipped,span.v-notrun{font-weight:600}
.note{color:#6b6b6b}
td.worse{background:#fde7ea;font-weight:600}td.worse::after{content:" \25BC";color:#b00020}
td.delta-better{color:#0b6b2b}td.delta-worse{color:#b00020}
.sides{display:flex;gap:16px;flex-wrap:wrap}.sides section{flex:1 1 420px;border:1px solid #ddd;border-radius:6px;padding:10px 12px}
dl.facts{display:grid;grid-template-columns:max-content 1fr;gap:2px 16px;margin:8px 0}dl.facts dt{font-weight:600}dl.facts dd{margin:0}
.unmatched{border:2px solid #c77700;background:#fff4e0;padding:6px 12px;margin:12px 0}
svg.trend{border:1px solid #ddd;font:12px sans-serif;margin:8px 0}
@media print{table{break-inside:auto}tr{break-inside:avoid}}
)CSS";

}  // namespace tarvex::results
