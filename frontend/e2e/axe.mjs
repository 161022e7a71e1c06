// Runs axe-core in a page of a browser test and reports what it finds
// readably: one line per offending element with the rule, the element and
// axe's summary of what is wrong.
//
//   const violations = await findViolations(page);
//   if (violations.length) console.log(formatViolations(violations));
//
// axe is evaluated through the DevTools protocol, so the page's content
// security policy does not stop it and the application's bundle never holds it.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let axeSource;

// The WCAG 2.0, 2.1 and 2.2 rules of levels A and AA.
export const WCAG_AA_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];
// axe's rules for the page's outline, which it counts as good practice rather
// than WCAG: one main, banner and navigation each, one h1, nothing outside a landmark.
export const LANDMARK_RULES = [
  'landmark-one-main',
  'landmark-no-duplicate-main',
  'landmark-no-duplicate-banner',
  'landmark-main-is-top-level',
  'landmark-banner-is-top-level',
  'landmark-unique',
  'page-has-heading-one',
  'region',
];

// Runs axe on the whole document and returns its violations.
export async function findViolations(page) {
  axeSource ??= await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  return page.evaluate(
    async (rules) => {
      const result = await window.axe.run(document, {
        runOnly: { type: 'tag', values: rules.tags },
        rules: Object.fromEntries(rules.extra.map((id) => [id, { enabled: true }])),
        resultTypes: ['violations'],
      });
      return result.violations.map((violation) => ({
        rule: violation.id,
        impact: violation.impact,
        help: violation.help,
        nodes: violation.nodes.map((node) => ({
          target: node.target.join(' '),
          summary: node.failureSummary ?? '',
        })),
      }));
    },
    { tags: WCAG_AA_TAGS, extra: LANDMARK_RULES },
  );
}

// One readable block per violation: the rule and its help, then each element.
export function formatViolations(violations) {
  return violations
    .map((violation) =>
      [
        `${violation.rule} (${violation.impact}): ${violation.help}`,
        ...violation.nodes.map((node) => `  ${node.target}\n    ${node.summary.replace(/\n/g, '\n    ')}`),
      ].join('\n'),
    )
    .join('\n');
}
