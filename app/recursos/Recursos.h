// Identificadores dos recursos do AtualizadorQN720 (usados pelo .rc e pelo C++).
#pragma once

// Ícone do aplicativo: o primeiro ícone do executável, o que o Explorer mostra.
#define IDI_APLICACAO 1

// Bitmaps (24 bits; o pixel do canto inferior esquerdo, branco, é a cor transparente).
#define IDB_LED_CINZA 101 // LED apagado, 17 x 16
#define IDB_LED_VERDE 102 // LED aceso, 17 x 16
#define IDB_LOGO 103      // logotipo, 867 x 298
