// A module the page loads only when asked (as the real page loads its text editor).
export const answer = '按需加载';
