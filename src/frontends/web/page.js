// The page around the program: the canvas the frames go to, the keys, taps
// and buttons that become the PC's keystrokes, fullscreen, saving the picture,
// and the program's start and end. The program (zeltran.js) calls
// zeltranPage.show for every frame.
'use strict';

const zeltranPage = (() => {
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const status = document.getElementById('status');
  const fonts = ['default8x16.psf', 'cp865-8x8.psf'];

  // #seed=N (decimal or 0x hex); without it, the time of day seeds the program.
  function PageArguments() {
    const args = [];
    const hash = new URLSearchParams(location.hash.slice(1));
    const seed = hash.get('seed');
    if (seed !== null && /^(0[xX][0-9a-fA-F]{1,8}|[0-9]{1,10})$/.test(seed)) {
      args.push('--seed', seed);
    }
    // Gentle unless the visitor asked for the original pace (#pace=original).
    args.push('--pace', hash.get('pace') === 'original' ? 'original' : 'gentle');
    return args;
  }
  const pace = new URLSearchParams(location.hash.slice(1)).get('pace') === 'original' ?
      'original' : 'gentle';

  // Before the first scene moves: what the original pace does, and the choice.
  const warning = document.getElementById('pace-warning');
  if (pace === 'gentle') warning.hidden = false;
  warning.addEventListener('click', (e) => {
    const button = e.target.closest('button');
    if (!button) return;
    e.stopPropagation();
    if (button.dataset.pace === 'original') {
      const hash = new URLSearchParams(location.hash.slice(1));
      hash.set('pace', 'original');
      location.hash = hash.toString();  // starts afresh (hashchange)
      return;
    }
    warning.hidden = true;
    canvas.focus();
  });
  warning.addEventListener('pointerdown', (e) => e.stopPropagation());

  const page = {
    state: 'loading',  // 'running', 'ended' or 'failed'
    exitCode: null,
    seed: null,
    frameNumber: 0,
    framesShown: 0,

    show(pointer, width, height, frameNumber) {
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      }
      const bytes = new Uint8ClampedArray(HEAPU8.buffer, pointer, width * height * 4);
      context.putImageData(new ImageData(bytes, width, height), 0, 0);
      page.frameNumber = frameNumber;
      page.framesShown++;
      if (page.state === 'loading') page.state = 'running';
    },
    pace,
    seedChosen(seed) {
      warning.hidden = true;  // the first scene has begun: the choice was made
      page.seed = seed >>> 0;
      document.title = 'ZELTRAN \u2014 seed 0x' + page.seed.toString(16).toUpperCase().padStart(8, '0');
    },
    ended(exitCode, message) {
      page.state = 'ended';
      page.exitCode = exitCode;
      status.textContent = 'ZELTRAN s\u2019est termin\u00e9 (code de sortie ' + exitCode + ')' +
          (message ? ' : ' + message : '') + '. Une touche le relance.';
      status.hidden = false;
    },
    restarting() {
      status.hidden = true;
      page.exitCode = null;
      page.state = 'running';
    },
    failed(message) {
      page.state = 'failed';
      status.textContent = 'ZELTRAN ne peut pas d\u00e9marrer : ' + message;
      status.hidden = false;
    },

    key(character, scanCode) { Module._zeltran_key(character, scanCode); },
    pause() { Module._zeltran_pause(); },
    breakProgram() { Module._zeltran_break(); },
    toggleFullscreen() {
      const stage = document.getElementById('stage');
      if (document.fullscreenElement) {
        document.exitFullscreen();
      } else if (stage.requestFullscreen) {
        stage.requestFullscreen().catch(() => {});
      }
    },
    // The canvas as it stands (the picture, or the text screen) as a PNG.
    save() {
      canvas.toBlob((blob) => {
        const link = document.createElement('a');
        const seed = page.seed === null ? 'zeltran' :
            'zeltran-' + page.seed.toString(16).toUpperCase().padStart(8, '0');
        link.download = seed + '.png';
        link.href = URL.createObjectURL(blob);
        link.click();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
      }, 'image/png');
    },
  };

  // Keys as the PC keyboard's BIOS queues them: [character, scan code]. The
  // scan codes follow the key's position on a US keyboard (event.code), the
  // characters what the user's layout types (event.key), as in the window.
  const letterScan = {};
  'QWERTYUIOP'.split('').forEach((c, i) => { letterScan[c] = 0x10 + i; });
  'ASDFGHJKL'.split('').forEach((c, i) => { letterScan[c] = 0x1E + i; });
  'ZXCVBNM'.split('').forEach((c, i) => { letterScan[c] = 0x2C + i; });
  const positionScan = {
    Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06, Digit6: 0x07,
    Digit7: 0x08, Digit8: 0x09, Digit9: 0x0A, Digit0: 0x0B, Minus: 0x0C, Equal: 0x0D,
    BracketLeft: 0x1A, BracketRight: 0x1B, Backslash: 0x2B, Semicolon: 0x27, Quote: 0x28,
    Backquote: 0x29, Comma: 0x33, Period: 0x34, Slash: 0x35, Space: 0x39, IntlBackslash: 0x56,
    NumpadMultiply: 0x37, NumpadSubtract: 0x4A, NumpadAdd: 0x4E, NumpadDivide: 0x35,
    Numpad7: 0x47, Numpad8: 0x48, Numpad9: 0x49, Numpad4: 0x4B, Numpad5: 0x4C, Numpad6: 0x4D,
    Numpad1: 0x4F, Numpad2: 0x50, Numpad3: 0x51, Numpad0: 0x52, NumpadDecimal: 0x53,
  };
  // Keys that type nothing: [plain, Shift, Ctrl, Alt]; null drops the key.
  const cursorKeys = {
    ArrowUp: [0x48, 0x48, null, null], ArrowDown: [0x50, 0x50, null, null],
    ArrowLeft: [0x4B, 0x4B, 0x73, null], ArrowRight: [0x4D, 0x4D, 0x74, null],
    Home: [0x47, 0x47, 0x77, null], End: [0x4F, 0x4F, 0x75, null],
    PageUp: [0x49, 0x49, 0x84, null], PageDown: [0x51, 0x51, 0x76, null],
    Insert: [0x52, 0x52, null, null], Delete: [0x53, 0x53, null, null],
  };
  const altDigit = { Digit1: 0x78, Digit2: 0x79, Digit3: 0x7A, Digit4: 0x7B, Digit5: 0x7C,
    Digit6: 0x7D, Digit7: 0x7E, Digit8: 0x7F, Digit9: 0x80, Digit0: 0x81, Minus: 0x82, Equal: 0x83 };
  const ctrlSpecial = { Digit2: [0x00, 0x03], Digit6: [0x1E, 0x07], Minus: [0x1F, 0x0C],
    BracketLeft: [0x1B, 0x1A], BracketRight: [0x1D, 0x1B], Backslash: [0x1C, 0x2B] };

  // One key event as a keystroke, a page action, or null (nothing).
  function Translate(e) {
    const ctrl = e.ctrlKey;
    const alt = e.altKey && !e.getModifierState('AltGraph');
    const shift = e.shiftKey;
    const code = e.code;
    if (code === 'F11' || (alt && (code === 'Enter' || code === 'NumpadEnter'))) return 'fullscreen';
    if (code === 'F12' || (ctrl && shift && code === 'KeyS')) return 'save';
    if (code === 'Pause' || e.key === 'Pause' || e.key === 'Cancel') return ctrl ? 'break' : 'pause';
    if (ctrl && shift && code === 'KeyP') return 'pause';
    if (ctrl && shift && code === 'KeyB') return 'break';
    if (code === 'Escape') return [0x1B, 0x01];
    if (code === 'Enter' || code === 'NumpadEnter') return ctrl ? [0x0A, 0x1C] : [0x0D, 0x1C];
    if (code === 'Backspace') return alt ? null : ctrl ? [0x7F, 0x0E] : [0x08, 0x0E];
    if (code === 'Tab') return ctrl || alt ? null : shift ? [0x00, 0x0F] : [0x09, 0x0F];
    const f = /^F([0-9]|10)$/.exec(code);
    if (f) {
      const n = Number(f[1]) - 1;
      return [0x00, (alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B) + n];
    }
    // The keypad types its digit when NumLock gives one, else it is a cursor key.
    let key = e.key;
    if (code.startsWith('Numpad') && !/^[0-9.,*+\-/]$/.test(key) && cursorKeys[key]) {
      const codes = cursorKeys[key];
      const scan = ctrl ? codes[2] : codes[0];
      return scan === null ? null : [0x00, scan];
    }
    if (cursorKeys[code]) {
      const codes = cursorKeys[code];
      const scan = alt ? codes[3] : ctrl ? codes[2] : shift ? codes[1] : codes[0];
      return scan === null ? null : [0x00, scan];
    }
    const letter = /^Key([A-Z])$/.exec(code);
    if (letter && (ctrl || alt)) {
      const scan = letterScan[letter[1]];
      return alt ? [0x00, scan] : [letter[1].charCodeAt(0) - 0x40, scan];
    }
    if (alt && altDigit[code]) return [0x00, altDigit[code]];
    if (code === 'Space' && (ctrl || alt)) return [0x20, 0x39];
    if (ctrl && ctrlSpecial[code]) return ctrlSpecial[code];
    if (ctrl || alt) return null;
    if (key.length === 1 && key.charCodeAt(0) >= 0x20 && key.charCodeAt(0) < 0x7F) {
      const scan = letter ? letterScan[letter[1]] : positionScan[code] || 0;
      return [key.charCodeAt(0), scan];
    }
    return null;
  }

  function Act(action) {
    if (action === null) return;
    if (action === 'fullscreen') page.toggleFullscreen();
    else if (action === 'save') page.save();
    else if (action === 'pause') page.pause();
    else if (action === 'break') page.breakProgram();
    else if (action === 'escape') page.key(0x1B, 0x01);
    else page.key(action[0], action[1]);
  }

  document.addEventListener('keydown', (e) => {
    if (page.state === 'loading' || page.state === 'failed') return;
    const action = Translate(e);
    if (action === null) return;
    e.preventDefault();
    if (page.state === 'ended' && Array.isArray(action)) {
      page.key(action[0], action[1]);  // starts the program again
      return;
    }
    Act(action);
  });
  // A tap or a click on the picture or around it is a key that is not ESC:
  // the space bar.
  document.getElementById('stage').addEventListener('pointerdown', (e) => {
    if (page.state === 'loading' || page.state === 'failed') return;
    e.preventDefault();
    canvas.focus();
    page.key(0x20, 0x39);
  });
  document.getElementById('controls').addEventListener('click', (e) => {
    const button = e.target.closest('button');
    if (!button || page.state === 'loading') return;
    Act(button.dataset.action);
    canvas.focus();
  });

  window.Module = {
    arguments: PageArguments(),
    preRun: [() => {
      // The fonts into the program's file system before it starts.
      addRunDependency('fonts');
      Promise.all(fonts.map((name) => fetch('fonts/' + name).then((response) => {
        if (!response.ok) throw new Error('fonts/' + name + ': ' + response.status);
        return response.arrayBuffer();
      }))).then((buffers) => {
        FS.mkdir('/fonts');
        buffers.forEach((buffer, i) => FS.writeFile('/fonts/' + fonts[i], new Uint8Array(buffer)));
        removeRunDependency('fonts');
      }).catch((error) => page.failed(String(error.message || error)));
    }],
    print: (text) => console.log(text),
    printErr: (text) => console.error(text),
  };
  // #seed=... changed by hand: start afresh with it.
  window.addEventListener('hashchange', () => location.reload());
  return page;
})();
