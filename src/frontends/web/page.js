// The page around the program: the canvas the frames go to, the keys, taps
// and buttons handed to the program (whose key table, shared with the window,
// makes the PC's keystrokes of them), fullscreen, saving the picture, and the
// program's start and end. The program (zeltran.js) calls zeltranPage.show
// for every frame.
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
    // #hires: the picture drawn anew at the canvas's resolution.
    if (hash.has('hires')) args.push('--hires');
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
      // One new start at the original pace; Back returns to the gentle one.
      history.pushState(null, '', '#' + hash.toString());
      location.reload();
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

  // Which Alt keys are down: the browsers tell Alt from AltGr only where the
  // layout has AltGr, and the key table, as in the window, gives left Alt
  // the Alt codes and lets right Alt type.
  const altDown = { AltLeft: false, AltRight: false };
  document.addEventListener('keyup', (e) => { if (e.code in altDown) altDown[e.code] = false; });
  window.addEventListener('blur', () => { altDown.AltLeft = altDown.AltRight = false; });

  // The one character a `key` value types, or 0 ("Shift", "ArrowUp", "Dead").
  function CharacterOf(key) {
    const characters = [...key];
    return characters.length === 1 ? characters[0].codePointAt(0) : 0;
  }
  const kUnknownSymbol = 0xFFFD;  // a dead key: it types, with the next key

  // A key press to the program: its position (`code`), what the layout makes
  // of it (`key`), the modifiers as bits (Shift 1, Ctrl 2, Alt 4, AltGr 8,
  // NumLock 16). The answer: 0 not the program's (the browser may act on it),
  // 1 taken, 2 fullscreen, 3 save the picture.
  function Press(code, key, modifiers, repeat) {
    const names = Module._zeltran_key_names();
    stringToUTF8(code, names, 32);
    stringToUTF8(key, names + 32, 32);
    const text = key === 'Dead' ? kUnknownSymbol : CharacterOf(key);
    // The character without Shift, as the window's layout symbol: the letter
    // a letter key types, lower-cased; the key's own character otherwise.
    const lower = text === kUnknownSymbol ? text : CharacterOf(key.toLowerCase());
    const symbol = lower || text;
    return Module._zeltran_key_down(symbol, text === kUnknownSymbol ? 0 : text, modifiers,
                                    repeat ? 1 : 0);
  }
  function Modifiers(e) {
    if (e.code in altDown) altDown[e.code] = true;
    const altGraph = e.getModifierState('AltGraph') || (e.altKey && altDown.AltRight);
    const alt = e.altKey && !altGraph;
    return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (alt ? 4 : 0) | (altGraph ? 8 : 0) |
        (e.getModifierState('NumLock') ? 16 : 0);
  }
  function Follow(result) {
    if (result === 2) page.toggleFullscreen();
    else if (result === 3) page.save();
  }

  document.addEventListener('keydown', (e) => {
    if (page.state === 'loading' || page.state === 'failed') return;
    const result = Press(e.code, e.key, Modifiers(e), e.repeat);
    if (result === 0) return;
    e.preventDefault();
    Follow(result);
  });
  // A tap or a click on the picture or around it is a key that is not ESC:
  // the space bar.
  document.getElementById('stage').addEventListener('pointerdown', (e) => {
    if (page.state === 'loading' || page.state === 'failed') return;
    e.preventDefault();
    canvas.focus();
    Press('Space', ' ', 0, false);
  });
  // The row of controls: ESC and Pause as their keys, fullscreen and saving.
  const buttonKeys = { escape: ['Escape', 'Escape'], pause: ['Pause', 'Pause'] };
  document.getElementById('controls').addEventListener('click', (e) => {
    const button = e.target.closest('button');
    if (!button || page.state === 'loading' || page.state === 'failed') return;
    const action = button.dataset.action;
    if (action === 'fullscreen') page.toggleFullscreen();
    else if (action === 'save') page.save();
    else if (buttonKeys[action]) Follow(Press(...buttonKeys[action], 0, false));
    canvas.focus();
  });

  // With #hires, the program draws the picture at the size the canvas takes
  // on the screen, in device pixels, and again whenever that changes.
  const hires = new URLSearchParams(location.hash.slice(1)).has('hires');
  function TellPictureSize() {
    const box = canvas.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(box.width * ratio);
    const height = Math.round(box.height * ratio);
    if (width > 0 && height > 0) Module._zeltran_set_picture_size(width, height);
  }

  window.Module = {
    arguments: PageArguments(),
    onRuntimeInitialized: () => {
      if (!hires) return;
      TellPictureSize();
      new ResizeObserver(TellPictureSize).observe(canvas);
    },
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
