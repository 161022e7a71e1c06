// The page's layout: 120 columns, single quotes, no semicolons, trailing commas wherever they may stand.
/** @type {import('prettier').Config} */
export default {
  printWidth: 120,
  semi: false,
  singleQuote: true,
  trailingComma: 'all',
  overrides: [
    // The browser tests end their statements with semicolons.
    { files: 'e2e/**', options: { semi: true } },
    // Style sheets and the HTML page keep double quotes.
    { files: ['*.css', '*.html'], options: { singleQuote: false } },
  ],
}
