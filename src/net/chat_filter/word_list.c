/* The built-in list of offensive words: one a line, each line ended by a
 * line feed; "~" marks a word that is masked even inside other words (the
 * scripts written without spaces, and the few Latin ones with no harmless
 * word around them). */
#include "net/chat_filter/chat_filter_internal.h"

const char knet_chat_filter_words[] =
    "~fuck\n~fuk\n~fuq\n~phuck\n~fvck\n~motherfuck\n~cocksuck\n~dumbass\n~jackass\n~dickhead\n"
    "~shithead\n~bullshit\n~blowjob\n~handjob\n~jizz\n~dildo\n~wanker\n~faggot\n~asshole\n"
    "~twat\nshit\nshite\nshits\nshitty\ncunt\ncunts\nass\narse\narsehole\nbastard\nbastards\n"
    "bitch\nbitches\nbollocks\nboner\ncock\ncocks\ncrap\ncum\ndick\ndicks\ndouche\ndouchebag\n"
    "dyke\nfag\nfags\nnigger\nniggers\nnigga\nniggas\nprick\npussy\npussies\nretard\nretards\n"
    "slut\nsluts\nspic\ntit\ntits\ntitties\nwank\nwhore\nwhores\nchink\nkike\ncoon\ngook\n"
    "wetback\ntranny\nskank\nbellend\nminge\nknobhead\nrapist\ncuck\nputa\nputo\nputas\n"
    "mierda\ncabron\npendejo\ncoño\njoder\ngilipollas\nmaricon\nculero\nchinga\nchingada\n"
    "verga\npinche\nhijoputa\nzorra\nmamon\ncarajo\nfollar\nmerde\nputain\nconnard\nconnasse\n"
    "salope\nenculé\nencule\npute\nbatard\nnique\nniquer\ncouille\ncouilles\npédé\ntapette\n"
    "salaud\nscheiße\nscheisse\narschloch\nfotze\nhurensohn\nwichser\nschlampe\nficken\nfick\n"
    "schwuchtel\nkanake\nmiststück\nvotze\ncazzo\nvaffanculo\nstronzo\nputtana\ntroia\n"
    "minchia\ncoglione\nfrocio\nfiga\ncaralho\nporra\nfoda\nfoder\nbuceta\nviado\narrombado\n"
    "filhodaputa\notário\nkut\nklootzak\ngodverdomme\nkanker\nhoer\ntering\nmongool\nkurwa\n"
    "chuj\npierdol\npierdolić\njebać\njebac\npizda\nskurwysyn\nspierdalaj\nsiktir\norospu\n"
    "amına\nyarrak\n~хуй\n~пизд\n~ебать\n~ебан\n~ебал\n~уебок\nблядь\nбля\nблять\nсука\nсуки\n"
    "мудак\nпидор\nпидорас\nзалупа\nговно\nхер\nшлюха\nдерьмо\nмразь\nебло\nкурва\nхуйло\n"
    "гандон\nμαλάκας\nμαλακα\nγαμώ\nγαμιέσαι\nπουτάνα\nμουνί\nκαριόλης\nπούστης\nσκατά\n"
    "αρχίδια\nκώλος\nكس\nشرموطة\nزب\nقحبة\nمنيوك\nخول\nعرص\nابن الكلب\nكس امك\nזונה\nכוס\n"
    "מניאק\nשרמוטה\nזין\nחרא\nבן זונה\n~เหี้ย\n~ควย\n~สัส\n~เย็ด\n~อีดอก\n~ไอ้สัตว์\n~แม่ง\n"
    "~ชิบหาย\nचूतिया\nभोसडी\nभोसड़ी\nमादरचोद\nबहनचोद\nगांडू\nरंडी\nलौड़ा\nहरामी\nचोद\n~操你妈\n"
    "~肏\n~傻逼\n~他妈的\n~妈的\n~狗屎\n~婊子\n~鸡巴\n~王八蛋\n~贱人\n~屌\n~草泥马\n~日你\n~干你娘\n~糞\n~씨발\n~시발\n~개새끼\n"
    "~병신\n~좆\n~지랄\n~미친놈\n~썅\n~엿먹어\n~창녀\n~니미\n~くそ\n~クソ\n~ちんこ\n~チンコ\n~まんこ\n~マンコ\n~しね\n~死ね\n"
    "~きちがい\n~気違い\n~ファック\n~ちんぽ\n~やりまん\n";
